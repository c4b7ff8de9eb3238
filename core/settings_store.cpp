/*
 * Pairs the keyring's credential with the server it was issued for, and reads and writes typed
 * values in the settings file. pairedCredential reads the settings first and the keyring second,
 * and gives a secret only when the two agree on the server; credential() and client() build on
 * that pair. Plain values are stored through write and erase, which log a SettingsError instead of
 * passing it on. signOut needs the item's secret and server for the revocation, so it reads the
 * item before deleting it.
 */
#include "core/settings_store.h"

#include "base/numbers.h"
#include "base/text.h"
#include "core/diagnostics_log.h"
#include "core/kestrum_auth.h"
#include "core/kestrum_client.h"
#include "core/server_address.h"
#include "platform/desktop/secret_service_credential_store.h"
#include "platform/system/app_paths.h"
#include "platform/system/system_log.h"

#ifndef KESTRUM_DEFAULT_SERVER_URL
// An override must already have the form normalizedServerURL gives, scheme, host and port without
// a path: it is compared as it stands with normalised addresses when a credential or a cached
// backend is matched.
#define KESTRUM_DEFAULT_SERVER_URL "https://drive.kestrum.com"
#endif
#ifndef KESTRUM_DEFAULT_BACKEND_ID
#define KESTRUM_DEFAULT_BACKEND_ID "kestrum-s3"
#endif

namespace kestrum {

namespace {

// The normalised address under "serverURL"; none when nothing usable is stored.
std::optional<std::string> storedServerIn(const nlohmann::json& settings) {
    const auto* stored = jsonMember(settings, SettingsKey::serverURL);
    if (!stored || !stored->is_string()) return std::nullopt;
    return normalizedServerURL(stored->get<std::string>());
}

// The settings when they can be read and name their server in a form this version
// reads. A "serverURL" of another type may come from a newer version, or from a file
// damaged by hand: it names some server, so it never stands for the default one.
std::optional<nlohmann::json> settingsNamingTheirServer(const SettingsFile& file) {
    auto settings = file.readIfReadable();
    if (!settings) return std::nullopt;
    const auto* stored = jsonMember(*settings, SettingsKey::serverURL);
    if (stored && !stored->is_string()) return std::nullopt;
    return settings;
}

}  // namespace

std::filesystem::path sharedSettingsPath() {
    // Without a config home the temporary directory takes its place, so there is still a path to
    // try.
    const auto config = AppPaths::configHome().value_or(std::filesystem::temp_directory_path());
    const auto shared = config / "kestrum-uploader" / "settings.json";
    if (SettingsFile::usable(shared)) return shared;
    // This program's own settings, beside the shared folder, which cannot be made.
    return config / (std::string(processName()) + "-settings.json");
}

std::string defaultServerURL() { return KESTRUM_DEFAULT_SERVER_URL; }

SettingsStore::SettingsStore(SettingsFile file, std::shared_ptr<CredentialStore> credentials)
    : file_(std::move(file)), credentials_(std::move(credentials)) {}

SettingsStore& SettingsStore::shared() {
    // A function-local static is built once, even when several threads make the first call, and
    // the revoker is set before any of them sees the store.
    static SettingsStore store = [] {
        SettingsStore made(SettingsFile(sharedSettingsPath()), std::make_shared<SecretServiceCredentialStore>());
        // A password sign-in's token is revoked on the service at sign-out.
        made.setTokenRevoker(KestrumAuth::revoker(sharedHttpSession()));
        return made;
    }();
    return store;
}

void SettingsStore::write(std::string_view key, nlohmann::json value) const {
    try {
        file_.set(key, std::move(value));
    } catch (const SettingsError& error) {
        log("settings: " + error.description());
    }
}

void SettingsStore::erase(std::string_view key) const {
    try {
        file_.remove(key);
    } catch (const SettingsError& error) {
        log("settings: " + error.description());
    }
}

std::optional<SettingsStore::Credential> SettingsStore::pairedCredential(std::stop_token stop,
                                                                        CredentialStore::Unlock unlock) const {
    // Read once: the address and a leftover key both come from this copy, so a write by the other
    // program in between can't mix two states of the file.
    const auto settings = settingsNamingTheirServer(file_);
    if (!settings) {
        log("settings: " + file_.path().string() + " can't be read; the credential waits for a new sign-in");
        return std::nullopt;
    }
    const std::optional<std::string> storedServer = storedServerIn(*settings);
    const std::string server = storedServer.value_or(defaultServerURL());

    // A CredentialError passes through to the caller, which can then tell a locked keyring from
    // being signed out.
    const auto item = credentials_->read(unlock, stop);
    if (!item) {
        const auto* leftOver = jsonMember(*settings, SettingsKey::apiKey);
        auto moved = leftOver && leftOver->is_string() ? trimmedOrNil(leftOver->get<std::string>()) : std::nullopt;
        if (!moved) return std::nullopt;
        // Kept beside the address it was used with.
        // An API key: nothing to revoke at sign-out. Throws: the key then stays where it was.
        credentials_->write({leftOver->get<std::string>(), server, false}, stop);
        // A failed erase is only logged. The copy left in the file is not used while the keyring
        // holds an item, because that item is read first.
        erase(SettingsKey::apiKey);
        log("settings: moved the credential from the settings file into the keyring");
        return Credential{*moved, server};
    }
    if (item->server ? normalizedServerURL(*item->server) != server : !storedServer) {
        log("settings: the stored credential is not known to belong to " + server + "; it waits for a new sign-in");
        return std::nullopt;
    }
    auto secret = trimmedOrNil(item->secret);
    if (!secret) return std::nullopt;
    return Credential{std::move(*secret), server};
}

std::optional<std::string> SettingsStore::credential(std::stop_token stop) const {
    auto paired = pairedCredential(std::move(stop));
    if (!paired) return std::nullopt;
    return std::move(paired->secret);
}

void SettingsStore::setCredential(const std::optional<std::string>& credential, const std::string& server,
                                  std::stop_token stop, CredentialOrigin origin) const {
    if (credential && trimmedOrNil(*credential)) {
        // The text is stored untrimmed, as pairedCredential trims on reading. The flag kept with
        // it later tells signOut whether there is a token to revoke.
        credentials_->write({*credential, server, origin == CredentialOrigin::passwordSignIn}, std::move(stop));
    } else {
        // A blank text ends here too and deletes the item.
        credentials_->remove(std::move(stop));
    }
}

bool SettingsStore::keyringLocked(std::stop_token stop) const {
    try {
        // The secret is dropped; only the way the read fails matters. Errors other than locked
        // answer false, so false does not mean that the keyring works.
        credentials_->read(CredentialStore::Unlock::never, std::move(stop));
        return false;
    } catch (const CredentialError& error) {
        return error.code() == CredentialErrorCode::locked;
    }
}

std::string SettingsStore::serverURL() const { return storedServerIn(file_.read()).value_or(defaultServerURL()); }

std::optional<std::string> SettingsStore::readableServerURL() const {
    const auto settings = settingsNamingTheirServer(file_);
    if (!settings) return std::nullopt;
    // A text that does not parse as an address still gives the default here; only unreadable
    // settings or a value of another type give none.
    return storedServerIn(*settings).value_or(defaultServerURL());
}

std::optional<KestrumClient> SettingsStore::client(std::stop_token stop) const {
    return client(sharedHttpSession(), std::move(stop));
}

std::optional<KestrumClient> SettingsStore::client(std::shared_ptr<HttpClient> session, std::stop_token stop) const {
    auto paired = pairedCredential(std::move(stop));
    if (!paired) return std::nullopt;
    // Both values come from one pair, so a server address changed meanwhile can't receive a
    // credential issued for another.
    return KestrumClient{std::move(paired->server), std::move(paired->secret), std::move(session)};
}

SettingsStore::StoredConversion SettingsStore::storedConversion() const {
    auto value = file_.value(SettingsKey::conversion);
    if (!value) return {};
    // Marked present without a decoded value, so a caller can tell an unusable entry from a
    // missing one.
    if (!value->is_string()) return {true, std::nullopt};
    return {true, ConversionSettings::decode(value->get<std::string>())};
}

ConversionSettings SettingsStore::conversion() const { return storedConversion().decoded.value_or(ConversionSettings{}); }

void SettingsStore::setConversion(const ConversionSettings& settings) const {
    write(SettingsKey::conversion, settings.encode());
}

std::optional<UploadBackend> SettingsStore::uploadBackend() const {
    const auto data = text(SettingsKey::uploadBackend);
    if (!data) return std::nullopt;
    // The backend is stored as JSON inside a text value. Malformed text gives a discarded value
    // here instead of an exception.
    const auto cached = nlohmann::json::parse(*data, nullptr, /*allow_exceptions=*/false);
    const nlohmann::json* server = jsonMember(cached, "server");
    if (!server || !server->is_string() || normalizedServerURL(server->get<std::string>()) != serverURL()) {
        return std::nullopt;
    }
    return UploadBackend::fromJson(cached);
}

void SettingsStore::setUploadBackend(const UploadBackend& backend, const std::string& server) const {
    nlohmann::json cached = backend.toJson();
    // uploadBackend() ignores a cached entry without this key, so it has to be added before the
    // dump.
    cached["server"] = server;
    write(SettingsKey::uploadBackend, cached.dump());
}

UploadBackend SettingsStore::defaultUploadBackend() const {
    const auto stored = text(SettingsKey::defaultUploadBackendID);
    // A missing and a blank id both end as the build's value: the empty text put in for a missing
    // one trims to none.
    return UploadBackend{trimmedOrNil(stored.value_or("")).value_or(KESTRUM_DEFAULT_BACKEND_ID), "s3", true};
}

std::optional<std::string> SettingsStore::text(std::string_view key) const {
    auto value = file_.value(key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<bool> SettingsStore::boolean(std::string_view key) const {
    auto value = file_.value(key);
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

std::optional<std::int64_t> SettingsStore::integer(std::string_view key) const {
    auto value = file_.value(key);
    if (!value) return std::nullopt;
    // A fraction or an out-of-range number reads as none, just like a value of another type.
    return exactJsonInt64(*value);
}

void SettingsStore::setText(std::string_view key, const std::string& value) const { write(key, value); }
// Calls the file directly, because write() would catch the SettingsError.
void SettingsStore::setTextOrThrow(std::string_view key, const std::string& value) const { file_.set(key, value); }
void SettingsStore::setBoolean(std::string_view key, bool value) const { write(key, value); }
void SettingsStore::setInteger(std::string_view key, std::int64_t value) const { write(key, value); }
void SettingsStore::remove(std::string_view key) const { erase(key); }

void SettingsStore::signOut(std::stop_token stop) const {
    std::optional<StoredCredential> item;
    try {
        // The unlock prompt is allowed because revoking needs the secret. If the read fails, item
        // stays empty: the revocation is skipped and the clearing below still runs.
        item = credentials_->read(CredentialStore::Unlock::ask, stop);
    } catch (const CredentialError& error) {
        log("sign-out: " + error.description());
    }
    // Revoked only on the server it was issued for, which the settings may no longer
    // name, and as the item says it was issued: the settings may not be readable.
    const auto settings = file_.readIfReadable();
    // Stays false when neither the item nor the settings tell how the credential was obtained, and
    // then nothing is revoked.
    bool passwordSignIn = false;
    if (item && item->passwordSignIn) {
        passwordSignIn = *item->passwordSignIn;
    } else if (settings) {  // an item of an earlier version
        const nlohmann::json* flag = jsonMember(*settings, SettingsKey::signedInWithPassword);
        passwordSignIn = flag && flag->is_boolean() && flag->get<bool>();
    }
    const auto secret = item ? trimmedOrNil(item->secret) : std::nullopt;
    std::optional<std::string> issuedBy;
    // An item that names a server does not fall back to the settings: if its name does not parse,
    // issuedBy stays empty and the token is sent nowhere.
    if (item && item->server) issuedBy = normalizedServerURL(*item->server);
    else if (item && settings) issuedBy = storedServerIn(*settings);  // an item of an earlier version
    // An API key fails the passwordSignIn test, so signing out removes it here but does not revoke
    // it on the service.
    if (secret && issuedBy && passwordSignIn && revoker_) {
        try {
            revoker_(*issuedBy, *secret, stop);
        } catch (const std::exception&) {
            // Signing out goes on whatever the service answered.
        }
    }
    try {
        // Has its own catch, so a keyring that refuses the removal does not keep the account data
        // in the file.
        credentials_->remove(stop);
    } catch (const CredentialError& error) {
        log("sign-out: " + error.description());
    }
    try {
        file_.update([](nlohmann::json& object) {
            // A key left here would be moved into the keyring by the next pairedCredential() call,
            // which would undo the sign-out.
            object.erase(SettingsKey::apiKey);
            object.erase(SettingsKey::accountEmail);
            object.erase(SettingsKey::accountName);
            object[SettingsKey::signedInWithPassword] = false;
            object.erase(SettingsKey::lastFolderID);
        });
    } catch (const SettingsError& error) {
        log("sign-out: " + error.description());
    }
}

}  // namespace kestrum
