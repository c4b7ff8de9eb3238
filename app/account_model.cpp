#include "app/account_model.h"

#include <clocale>
#include <cwctype>
#include <locale.h>

#include "base/utf8.h"
#include "core/diagnostics_log.h"
#include "core/kestrum_error.h"
#include "core/server_address.h"
#include "platform/desktop/credential_store.h"
#include "platform/http/url_parts.h"

namespace kestrum {

namespace {

// Code points that belong to the character before them: combining marks, variation
// selectors, skin tones, and the joiner with the code point it joins.
bool extendsCharacter(char32_t c) {
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
           (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xFE20 && c <= 0xFE2F) ||
           (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0100 && c <= 0xE01EF) || c == 0x200D;
}

bool isRegionalIndicator(char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }

std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    return out;
}

char32_t upperCase(char32_t c) {
    // The C.UTF-8 locale knows every letter's case, whatever the process's locale.
    static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    if (unicode == locale_t{}) return c < 0x80 ? static_cast<char32_t>(std::toupper(static_cast<int>(c))) : c;
    return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), unicode));
}

// The first character as a reader sees it ("é" written as e and a combining accent
// is one), its first letter in upper case.
std::string initialOf(const std::string& text) {
    if (text.empty()) return {};
    const auto first = utf8CharacterAt(text, 0);
    std::size_t end = first.length;
    bool joined = false;
    while (end < text.size()) {
        const auto next = utf8CharacterAt(text, end);
        const bool pairsFlag = end == first.length && isRegionalIndicator(first.point) && isRegionalIndicator(next.point);
        if (!joined && !pairsFlag && !extendsCharacter(next.point)) break;
        joined = next.point == 0x200D;
        end += next.length;
    }
    return utf8(upperCase(first.point)) + text.substr(first.length, end - first.length);
}

}  // namespace

AccountModel::AccountModel(SettingsStore& settings, MainExecutor& main, std::shared_ptr<HttpClient> session)
    : settings_(settings), main_(main), session_(session), signIn_(settings, main, session) {
    // The sign-in model lives inside this one, so it may call back into it.
    signIn_.setServer([this] { return normalizedServerURL(server_); });
    signIn_.setOnSignedIn([this](const SpaceUsage& usage) {
        serverEdited_ = false;  // the typed address is stored now
        read(usage.summary());
    });
    server_ = settings_.serverURL();
    account_.server = server_;
    reload();
}

AccountModel::~AccountModel() {
    alive_.reset();
    generationStop_.request_stop();
    lifetimeStop_.request_stop();
    readers_.joinAll();
    workers_.joinAll();
}

void AccountModel::changed() {
    observers_.notify();
}

void AccountModel::setServer(std::string text) {
    server_ = std::move(text);
    serverEdited_ = server_ != account_.server;
    changed();
}

std::string AccountModel::displayName() const {
    if (name_) return *name_;
    if (email_) return *email_;
    return apiKeyNameText;
}

std::string AccountModel::initial() const {
    if (name_) return initialOf(*name_);
    if (email_) return initialOf(*email_);
    return initialOf("Kestrum");
}

std::string AccountModel::serverLine() const {
    const auto parts = parseURL(account_.server);
    std::string line = parts ? parts->host : server_;
    if (usage_) line += " \u00B7 " + *usage_;
    return line;
}

AccountModel::Stored AccountModel::storedAccount(std::stop_token stop, CredentialStore::Unlock unlock) const {
    Stored stored;
    try {
        // The server and the credential of one pairing: a credential goes only to its own server.
        if (auto paired = settings_.pairedCredential(std::move(stop), unlock)) {
            stored.account = Account{std::move(paired->secret), std::move(paired->server)};
        }
    } catch (const CredentialError& error) {
        // Without a keyring the user cannot be signed in; the sign-in form says why.
        log("account: " + error.description());
        if (error.code() == CredentialErrorCode::locked) stored.lockedNotice = error.description();
    }
    if (!stored.account.credential) stored.account.server = settings_.serverURL();
    stored.email = settings_.text(SettingsKey::accountEmail);
    stored.name = settings_.text(SettingsKey::accountName);
    return stored;
}

void AccountModel::reload() { read(std::nullopt); }

void AccountModel::read(std::optional<std::string> usage) {
    const std::uint64_t ticket = ++latestRead_;
    ++readsInFlight_;
    const bool ask = !unlockDeclined_ && asking_ == 0;
    if (ask) ++asking_;
    const auto unlock = ask ? CredentialStore::Unlock::ask : CredentialStore::Unlock::never;
    readers_.start([this, ticket, ask, unlock, usage = std::move(usage), stop = lifetimeStop_.get_token(),
                    alive = std::weak_ptr<int>(alive_)]() mutable {
        Stored stored = storedAccount(stop, unlock);
        main_.post([this, alive, ticket, ask, stored = std::move(stored), usage = std::move(usage)]() mutable {
            if (alive.lock()) applyStored(ticket, ask, stored, std::move(usage));
        });
    });
}

void AccountModel::applyStored(std::uint64_t ticket, bool asked, const Stored& read, std::optional<std::string> usage) {
    --readsInFlight_;
    if (asked) {
        --asking_;
        unlockDeclined_ = read.lockedNotice.has_value();
    } else if (!read.lockedNotice) {
        unlockDeclined_ = false;
    }
    if (ticket != latestRead_) return;  // a newer read is on its way
    stateKnown_ = true;
    keyringNotice_ = read.lockedNotice;
    if (read.lockedNotice) {
        // A locked keyring is not a sign-out: an account shown stays; otherwise the
        // one the settings name shows, without usage until the credential can be read.
        if (!isSignedIn_) {
            showAccount(Account{std::nullopt, read.account.server});
            isSignedIn_ = true;
            server_ = account_.server;
            serverEdited_ = false;
        }
        email_ = read.email;
        name_ = read.name;
        updateBusy();
        changed();
        return;
    }
    const bool wasSignedIn = isSignedIn_;
    const Account& stored = read.account;
    const bool otherAccount = stored != account_;
    if (otherAccount) showAccount(stored);
    isSignedIn_ = stored.credential.has_value();
    email_ = read.email;
    name_ = read.name;
    // An address the user is typing stays; once signed in the field is gone.
    if (!serverEdited_ || isSignedIn_) {
        server_ = stored.server;
        serverEdited_ = false;
    }
    if (!isSignedIn_) usage_.reset();
    updateBusy();
    changed();
    if (isSignedIn_ && (otherAccount || !wasSignedIn)) refresh();
    if (usage && isSignedIn_) {
        usage_ = std::move(usage);
        usageError_.reset();
        changed();
    }
}

void AccountModel::showAccount(const Account& account) {
    dropRequests();
    account_ = account;
    usage_.reset();
    // A signed-out tab keeps the last error; another account never shows it.
    if (account.credential) usageError_.reset();
}

void AccountModel::dropRequests() {
    ++generation_;
    generationStop_.request_stop();
    generationStop_ = std::stop_source();
    requestsRunning_ = 0;
}

void AccountModel::updateBusy() { busy_ = requestsRunning_ > 0 || signingOut_; }

void AccountModel::refresh() {
    if (!account_.credential) return;
    ++requestsRunning_;
    updateBusy();
    changed();
    const std::uint64_t generation = generation_;
    const std::uint64_t ticket = ++latestTicket_;
    KestrumClient client{account_.server, *account_.credential, session_};
    workers_.start([this, client = std::move(client), generation, ticket, stop = generationStop_.get_token(),
                    alive = std::weak_ptr<int>(alive_)] {
        UsageReply reply;
        try {
            reply.summary = client.spaceUsage(stop).summary();
        } catch (const KestrumError& error) {
            reply.error = error.code() == KestrumErrorCode::unauthorized ? sessionEndedText : error.description();
        } catch (const std::exception& error) {
            reply.error = error.what();
        }
        main_.post([this, alive, generation, ticket, reply = std::move(reply)]() mutable {
            if (alive.lock()) applyUsage(generation, ticket, std::move(reply));
        });
    });
}

void AccountModel::applyUsage(std::uint64_t generation, std::uint64_t ticket, UsageReply reply) {
    if (generation != generation_) return;  // asked for an account no longer shown
    --requestsRunning_;
    if (ticket == latestTicket_) {
        if (reply.summary) {
            usage_ = std::move(reply.summary);
            usageError_.reset();
        } else {
            usageError_ = std::move(reply.error);
        }
    }
    updateBusy();
    changed();
}

void AccountModel::signOut() {
    if (signingOut_) return;
    signingOut_ = true;
    // Nothing asked with the old credential may show up once it is revoked.
    dropRequests();
    updateBusy();
    changed();
    workers_.start([this, stop = lifetimeStop_.get_token(), alive = std::weak_ptr<int>(alive_)] {
        settings_.signOut(stop);
        main_.post([this, alive] {
            if (alive.lock()) finishSignOut();
        });
    });
}

void AccountModel::finishSignOut() {
    signingOut_ = false;
    usage_.reset();
    usageError_.reset();
    reload();
}

}  // namespace kestrum
