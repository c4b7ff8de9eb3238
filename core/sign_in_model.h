#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "base/main_executor.h"
#include "base/observer_list.h"
#include "core/settings_store.h"
#include "core/space_usage.h"
#include "platform/http/http_client.h"

namespace kestrum {

struct SignInOutcome;

// The state behind the sign-in form: what the user typed, whether it may be sent,
// and the sign-in itself (an API key, or e-mail and password with an optional
// second factor), confirmed with a storage-usage call and stored in the settings.
//
// Every property lives on the main thread. submit() returns at once; the network
// calls and the storing of the result (the keyring may wait for the user to unlock
// it) run on a worker thread, and the outcome comes back as one step posted to the
// main executor, which updates the properties.
// Steps: e-mail and password -> (code step when the service asks for it) ->
// signed in; or API key -> signed in. A failure leaves the typed fields as they
// are and the settings unchanged.
class SignInModel {
public:
    enum class Mode { password, apiKey };

    SignInModel(SettingsStore& settings, MainExecutor& main, std::shared_ptr<HttpClient> session);
    // Cancels a sign-in still in flight (its transfers end at once) and joins it.
    ~SignInModel();
    SignInModel(const SignInModel&) = delete;
    SignInModel& operator=(const SignInModel&) = delete;

    Mode mode() const { return mode_; }
    const std::string& email() const { return email_; }
    const std::string& password() const { return password_; }
    const std::string& apiKey() const { return apiKey_; }
    const std::string& code() const { return code_; }
    bool useRecoveryCode() const { return useRecoveryCode_; }
    bool needsTwoFactor() const { return needsTwoFactor_; }
    bool busy() const { return busy_; }
    const std::optional<std::string>& error() const { return error_; }

    void setEmail(std::string value);
    void setPassword(std::string value);
    void setApiKey(std::string value);
    void setCode(std::string value);
    void setUseRecoveryCode(bool value);

    // Called on the main thread after any property changed, until the returned
    // subscription ends.
    [[nodiscard]] Subscription subscribe(std::function<void()> observer) { return observers_.subscribe(std::move(observer)); }

    // The address to sign in to; none when the typed address is not valid. By
    // default the stored server address (none while the settings cannot be read: a
    // password never goes to a server the user may not use); the owner may supply
    // the typed one.
    void setServer(std::function<std::optional<std::string>()> server) {
        server_ = std::move(server);
        typedServer_ = true;
    }
    std::optional<std::string> server() const { return server_ ? server_() : std::nullopt; }
    // Called once after each successful sign-in.
    void setOnSignedIn(std::function<void(const SpaceUsage&)> onSignedIn) { onSignedIn_ = std::move(onSignedIn); }

    bool canSubmit() const;
    void submit();
    void toggleMode();
    void leaveCodeStep();

    // Waits for the worker of the sign-in in flight to hand its outcome to the main
    // executor (tests drain the executor afterwards).
    void waitForWorker();

private:
    void apply(SignInOutcome outcome);
    void fail(std::string message);
    void finish(const SpaceUsage& usage);
    void changed();

    SettingsStore& settings_;
    MainExecutor& main_;
    std::shared_ptr<HttpClient> session_;
    std::function<std::optional<std::string>()> server_;
    bool typedServer_ = false;
    std::function<void(const SpaceUsage&)> onSignedIn_;

    Mode mode_ = Mode::password;
    std::string email_;
    std::string password_;
    std::string apiKey_;
    std::string code_;
    bool useRecoveryCode_ = false;
    bool needsTwoFactor_ = false;
    bool busy_ = false;
    std::optional<std::string> error_;

    ObserverList observers_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::stop_source stop_;
    std::thread worker_;
};

}  // namespace kestrum
