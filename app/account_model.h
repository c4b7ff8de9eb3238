#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "base/main_executor.h"
#include "base/observer_list.h"
#include "base/thread_set.h"
#include "core/settings_store.h"
#include "core/sign_in_model.h"
#include "platform/http/http_client.h"

namespace kestrum {

// The state behind the Account tab: whether and as whom the user is signed in, on
// which server, how much storage the account uses, and the sign-in form's model.
// It writes no setting itself: signing in stores through the sign-in model,
// signing out through the settings store.
//
// Every property lives on the main thread. Storage-usage requests and the sign-out
// run on worker threads and post their outcome back. The account shown (credential
// and server) has a generation: a sign-out, a sign-in, or a credential that another
// program changed starts a new one and cancels the requests of the old one, whose
// late replies are then dropped, so no reply ever shows another account's usage or
// a revoked credential's error. Of the requests of one generation, only the newest
// one's reply is shown. busy() holds while a request of the account shown or a
// sign-out runs.
//
// Until the first read of what is stored has come back, whether the user is signed
// in is not known (stateKnown()). A keyring that stays locked is not a sign-out:
// the account the settings name shows with keyringNotice(), and once the user has
// dismissed the keyring's unlock prompt the model asks no more (each prompt closed
// makes the window active again, which reloads), until a read finds it unlocked.
class AccountModel {
public:
    AccountModel(SettingsStore& settings, MainExecutor& main, std::shared_ptr<HttpClient> session);
    // Cancels the requests and the sign-out in flight (the sign-out still removes
    // the credential; only its revocation on the service is cut short) and joins them.
    ~AccountModel();
    AccountModel(const AccountModel&) = delete;
    AccountModel& operator=(const AccountModel&) = delete;

    // The Server field of the sign-in form; the sign-in model signs in there.
    const std::string& server() const { return server_; }
    // What the user typed. A reload keeps it until a sign-in has stored an address.
    void setServer(std::string text);

    // Whether the first read of what is stored has come back.
    bool stateKnown() const { return stateKnown_; }
    bool isSignedIn() const { return isSignedIn_; }
    // Why the stored account cannot be used now (the keyring stays locked).
    const std::optional<std::string>& keyringNotice() const { return keyringNotice_; }
    const std::optional<std::string>& email() const { return email_; }
    const std::optional<std::string>& name() const { return name_; }
    // The account's storage usage ("1.2 GB of 10 GB used"), once known.
    const std::optional<std::string>& usage() const { return usage_; }
    // Why the last usage request failed.
    const std::optional<std::string>& usageError() const { return usageError_; }
    bool busy() const { return busy_; }
    SignInModel& signIn() { return signIn_; }

    // The name, else the e-mail, else "Signed in with an API key".
    std::string displayName() const;
    // The first character of the name, else of the e-mail, else of "Kestrum", in
    // upper case; empty for an empty name.
    std::string initial() const;
    // Under the name: the server's host, then " · " and the usage once known.
    std::string serverLine() const;

    // Called on the main thread after any property changed.
    [[nodiscard]] Subscription subscribe(std::function<void()> observer) {
        return observers_.subscribe(std::move(observer));
    }

    // Reads the sign-in state again (the application became active; the other
    // program may have signed in or out) on a worker, since the keyring may wait
    // for the user; the state changes once the answer is back on the main thread.
    // A new account gets a usage request.
    void reload();
    // Starts a usage request for the account shown; nothing when signed out.
    void refresh();
    // Signs out (revoking a password sign-in's token) on a worker thread; busy()
    // until it is done, then the model reads the signed-out state.
    void signOut();

    // Waits for every request and sign-out in flight to post its outcome (tests).
    void waitForWorkers() {
        readers_.joinAll();
        workers_.joinAll();
    }
    // Waits for the reads of what is stored to post their answers (tests); reading()
    // holds until the last one was taken on the main thread.
    void waitForReads() { readers_.joinAll(); }
    bool reading() const { return readsInFlight_ > 0; }

    static constexpr const char* sessionEndedText = "Your session has ended. Sign out and sign in again.";
    static constexpr const char* apiKeyNameText = "Signed in with an API key";

private:
    // Who the model shows: the credential and the server it was issued for, from one
    // pairing; without a credential, the server in the settings.
    struct Account {
        std::optional<std::string> credential;
        std::string server;
        bool operator==(const Account&) const = default;
    };
    struct UsageReply {
        std::optional<std::string> summary;
        std::string error;
    };

    // What is stored, read on a worker (the keyring may ask the user to unlock it).
    struct Stored {
        Account account;
        std::optional<std::string> email;
        std::optional<std::string> name;
        // The keyring stayed locked: whether a credential is there is not known.
        std::optional<std::string> lockedNotice;
    };
    Stored storedAccount(std::stop_token stop, CredentialStore::Unlock unlock) const;
    // Starts a read of what is stored; `usage`, when given, is shown once it is back.
    void read(std::optional<std::string> usage);
    void applyStored(std::uint64_t ticket, bool asked, const Stored& stored, std::optional<std::string> usage);
    void showAccount(const Account& account);
    void dropRequests();
    void applyUsage(std::uint64_t generation, std::uint64_t ticket, UsageReply reply);
    void finishSignOut();
    void updateBusy();
    void changed();

    SettingsStore& settings_;
    MainExecutor& main_;
    std::shared_ptr<HttpClient> session_;

    std::string server_;
    bool serverEdited_ = false;
    bool stateKnown_ = false;
    bool isSignedIn_ = false;
    std::optional<std::string> keyringNotice_;
    std::optional<std::string> email_;
    std::optional<std::string> name_;
    std::optional<std::string> usage_;
    std::optional<std::string> usageError_;
    bool busy_ = false;

    Account account_;
    std::uint64_t generation_ = 0;
    std::uint64_t latestTicket_ = 0;
    int requestsRunning_ = 0;
    std::uint64_t latestRead_ = 0;
    int readsInFlight_ = 0;
    // Reads in flight that may ask the user to unlock the keyring; one at a time.
    int asking_ = 0;
    // The user dismissed the unlock prompt of a read of ours.
    bool unlockDeclined_ = false;
    bool signingOut_ = false;

    ObserverList observers_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::stop_source generationStop_;
    std::stop_source lifetimeStop_;
    SignInModel signIn_;
    ThreadSet readers_;
    ThreadSet workers_;
};

}  // namespace kestrum
