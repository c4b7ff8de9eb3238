/*
 * Takes one sign-in from typed fields to a stored credential. submit() copies the fields into an
 * Attempt, and a worker thread passes it through signIn(), which talks to the service, and
 * store(), which writes the settings. The resulting SignInOutcome is posted to the main executor,
 * where apply() turns it into a code step, an error or a finished sign-in. The busy_ flag goes up
 * before the worker starts and comes down only when its outcome is applied, so there is at most
 * one attempt at a time.
 */
#include "core/sign_in_model.h"

#include <algorithm>

#include "base/text.h"
#include "core/diagnostics_log.h"
#include "core/kestrum_auth.h"
#include "core/kestrum_client.h"
#include "core/server_address.h"
#include "platform/desktop/credential_store.h"

namespace kestrum {

// What a sign-in found out, applied on the main thread.
struct SignInOutcome {
    // Starts as failed, so an outcome whose kind was never set cannot count as signed in.
    enum class Kind { signedIn, needsTwoFactor, failed } kind = Kind::failed;
    std::string credential;
    std::optional<std::string> email;
    std::optional<std::string> name;
    bool passwordSignIn = false;
    SpaceUsage usage;
    std::string error;
};

namespace {

using nlohmann::json;
using Outcome = SignInOutcome;

bool isBlank(const std::string& text) { return !trimmedOrNil(text).has_value(); }

// What the worker needs, copied on the main thread when the sign-in starts.
struct Attempt {
    std::string server;
    SignInModel::Mode mode;
    std::string email;  // trimmed
    std::string password;
    std::string apiKey;
    std::string code;  // spaces removed
    bool useRecoveryCode;
    bool codeStep;
    std::shared_ptr<HttpClient> session;
};

Outcome confirm(const Attempt& attempt, const SignedInAccount& account, std::stop_token stop) {
    // The new token must work for an ordinary call before anything is stored.
    const KestrumClient client{attempt.server, account.token, attempt.session};
    Outcome outcome;
    outcome.usage = client.spaceUsage(std::move(stop));
    outcome.kind = Outcome::Kind::signedIn;
    outcome.credential = account.token;
    outcome.email = account.email;
    outcome.name = account.name;
    outcome.passwordSignIn = true;
    return outcome;
}

// No std::exception leaves this function: one escaping a thread function would end the process. An
// API key is tried directly; a password attempt logs in first, or goes straight to the challenge
// when the form is already at the code step.
Outcome signIn(const Attempt& attempt, std::stop_token stop) {
    try {
        if (attempt.mode == SignInModel::Mode::apiKey) {
            const std::string key = trimmedOrNil(attempt.apiKey).value_or("");
            const KestrumClient client{attempt.server, key, attempt.session};
            Outcome outcome;
            outcome.usage = client.spaceUsage(stop);
            outcome.kind = Outcome::Kind::signedIn;
            outcome.credential = key;
            return outcome;
        }
        const json login{{"email", attempt.email}, {"password", attempt.password},
                         {"token_name", KestrumAuth::tokenName()}};
        if (!attempt.codeStep) {
            const json reply = KestrumAuth::post("auth/login", attempt.server, *attempt.session, login, stop);
            if (KestrumAuth::requiresTwoFactor(reply)) {
                Outcome outcome;
                // Not an error: apply() opens the code step, and the next submit() comes back with
                // codeStep set.
                outcome.kind = Outcome::Kind::needsTwoFactor;
                return outcome;
            }
            return confirm(attempt, KestrumAuth::account(reply, attempt.email), stop);
        }
        // The challenge repeats the whole log-in and adds one code, so the model must keep the
        // password until finish().
        json challenge = login;
        challenge[attempt.useRecoveryCode ? "recovery_code" : "code"] = attempt.code;
        const json reply =
            KestrumAuth::post("auth/two-factor-challenge", attempt.server, *attempt.session, challenge, stop);
        try {
            return confirm(attempt, KestrumAuth::account(reply, attempt.email), stop);
        } catch (const AuthError& error) {
            // Only the noToken code leads to the second log-in; other errors go on to the outer
            // handler.
            if (error.code() != AuthErrorCode::noToken) throw;
        }
        // Some services answer the challenge without a token: the code is accepted,
        // and a new log-in then returns one.
        const json again = KestrumAuth::post("auth/login", attempt.server, *attempt.session, login, stop);
        if (KestrumAuth::requiresTwoFactor(again)) throw AuthError::twoFactorUnsupported();
        return confirm(attempt, KestrumAuth::account(again, attempt.email), stop);
    } catch (const std::exception& error) {
        Outcome outcome;
        outcome.kind = Outcome::Kind::failed;
        outcome.error = error.what();
        return outcome;
    }
}

// Stores a signed-in outcome; a failed one when the keyring or the settings
// refuse it. On the worker: the keyring may wait for the user.
Outcome store(const SettingsStore& settings, const std::string& address, Outcome outcome, std::stop_token stop) {
    if (outcome.kind != Outcome::Kind::signedIn) return outcome;
    auto failed = [](std::string message) {
        Outcome failure;
        failure.kind = Outcome::Kind::failed;
        failure.error = std::move(message);
        return failure;
    };
    // The credential first: when the keyring refuses it, nothing else changes, so
    // the stored address never points at a server whose credential is not stored.
    try {
        settings.setCredential(trimmedOrNil(outcome.credential), address, stop,
                               outcome.passwordSignIn ? CredentialOrigin::passwordSignIn : CredentialOrigin::apiKey);
    } catch (const std::exception& error) {
        return failed(error.what());
    }
    // The address must follow, or this credential would wait for a new sign-in.
    try {
        settings.setTextOrThrow(SettingsKey::serverURL, address);
    } catch (const SettingsError& error) {
        try {
            settings.setCredential(std::nullopt, address, stop);
        } catch (const std::exception& removal) {
            log(std::string("sign-in: couldn't remove the credential after the address failed: ") + removal.what());
        }
        return failed(error.what());
    }
    // An absent value is removed rather than skipped: signing in with an API key after a password
    // would otherwise leave the previous account's e-mail and name in place.
    if (outcome.email) settings.setText(SettingsKey::accountEmail, *outcome.email);
    else settings.remove(SettingsKey::accountEmail);
    if (outcome.name) settings.setText(SettingsKey::accountName, *outcome.name);
    else settings.remove(SettingsKey::accountName);
    settings.setBoolean(SettingsKey::signedInWithPassword, outcome.passwordSignIn);
    return outcome;
}

}  // namespace

// The default server callback holds a reference to the caller's settings object, not a copy, so
// settings and executor must outlive the model.
SignInModel::SignInModel(SettingsStore& settings, MainExecutor& main, std::shared_ptr<HttpClient> session)
    : settings_(settings),
      main_(main),
      session_(std::move(session)),
      server_([&settings] { return settings.readableServerURL(); }),
      onSignedIn_([](const SpaceUsage&) {}) {}

// The order matters. Dropping alive_ first makes an outcome that is already queued, or posted
// during the join, do nothing. The stop request then shortens the wait, and the join keeps
// settings_ and main_ valid until the worker has stopped using them through this.
SignInModel::~SignInModel() {
    alive_.reset();
    stop_.request_stop();
    if (worker_.joinable()) worker_.join();
}

void SignInModel::setEmail(std::string value) {
    email_ = std::move(value);
    changed();
}

void SignInModel::setPassword(std::string value) {
    password_ = std::move(value);
    changed();
}

void SignInModel::setApiKey(std::string value) {
    apiKey_ = std::move(value);
    changed();
}

void SignInModel::setCode(std::string value) {
    code_ = std::move(value);
    changed();
}

void SignInModel::setUseRecoveryCode(bool value) {
    useRecoveryCode_ = value;
    changed();
}

void SignInModel::changed() { observers_.notify(); }

bool SignInModel::canSubmit() const {
    if (busy_) return false;
    if (mode_ == Mode::apiKey) return !isBlank(apiKey_);
    if (needsTwoFactor_) return !isBlank(code_);
    // The password is tested untrimmed, since spaces may belong to it: two spaces pass as a
    // password but not as an e-mail address.
    return !isBlank(email_) && !password_.empty();
}

// Typed fields and needsTwoFactor_ stay, so switching to the API key and back returns to the code
// step.
void SignInModel::toggleMode() {
    mode_ = mode_ == Mode::password ? Mode::apiKey : Mode::password;
    error_.reset();
    changed();
}

void SignInModel::leaveCodeStep() {
    needsTwoFactor_ = false;
    code_.clear();
    error_.reset();
    changed();
}

void SignInModel::waitForWorker() {
    if (worker_.joinable()) worker_.join();
}

void SignInModel::submit() {
    if (!canSubmit()) return;
    const auto address = server();
    if (!address) {
        error_ = typedServer_ ? "Enter a valid server address."
                              : "Couldn't read the settings in " + settings_.file().path().string() +
                                    ", so the server to sign in to isn't known. Sign in from the Kestrum "
                                    "Uploader window, which shows the server.";
        changed();
        return;
    }
    try {
        checkServerAddress(*address);
    } catch (const ServerAddressError& error) {
        error_ = error.description();
        changed();
        return;
    }
    busy_ = true;
    error_.reset();
    changed();

    std::string code = code_;
    // A code typed as "123 456" is sent as "123456"; other separators, such as hyphens, stay.
    std::erase(code, ' ');
    // The values fill Attempt by position, so they must follow its field order; swapping the two
    // adjacent flags would still compile.
    Attempt attempt{*address, mode_, trimmedOrNil(email_).value_or(""), password_, apiKey_, std::move(code),
                    useRecoveryCode_, needsTwoFactor_, session_};
    // The previous worker has posted its outcome already (busy was false).
    if (worker_.joinable()) worker_.join();
    worker_ = std::thread([this, attempt = std::move(attempt), stop = stop_.get_token(),
                           alive = std::weak_ptr<int>(alive_)]() mutable {
        Outcome outcome = store(settings_, attempt.server, signIn(attempt, stop), stop);
        main_.post([this, alive, outcome = std::move(outcome)]() mutable {
            // The destructor and this step share the main thread, so the model cannot disappear
            // between the check and apply().
            if (alive.lock()) apply(std::move(outcome));
        });
    });
}

void SignInModel::apply(SignInOutcome outcome) {
    switch (outcome.kind) {
        case Outcome::Kind::needsTwoFactor:
            needsTwoFactor_ = true;
            busy_ = false;
            changed();
            return;
        case Outcome::Kind::failed:
            fail(std::move(outcome.error));
            return;
        case Outcome::Kind::signedIn:
            finish(outcome.usage);
            return;
    }
}

// Leaves needsTwoFactor_ alone, so after a wrong code the form is still at the code step and can
// send another.
void SignInModel::fail(std::string message) {
    error_ = std::move(message);
    busy_ = false;
    changed();
}

// The secrets go first and busy_ last: until onSignedIn_ has returned, canSubmit() is false and a
// submit() from a callback does nothing. Observers are told twice, once for the cleared fields and
// once for the end of the busy state.
void SignInModel::finish(const SpaceUsage& usage) {
    password_.clear();
    apiKey_.clear();
    code_.clear();
    needsTwoFactor_ = false;
    changed();
    if (onSignedIn_) onSignedIn_(usage);
    busy_ = false;
    changed();
}

}  // namespace kestrum
