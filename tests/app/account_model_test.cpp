#include "app/account_model.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "base/manual_executor.h"
#include "core/kestrum_auth.h"
#include "core/kestrum_error.h"
#include "platform/desktop/secret_service_credential_store.h"
#include "platform/http/curl_http_client.h"
#include "platform/http/http_error.h"
#include "support/dev_service.h"
#include "support/fake_credential_store.h"
#include "support/fake_http_client.h"
#include "support/fake_secret_service.h"
#include "support/private_bus.h"
#include "support/settings_sequence.h"
#include "support/temp_dir.h"

namespace kestrum {
namespace {

using nlohmann::json;
using testing::FakeHttpClient;
using testing::RecordedRequest;

const std::string serverA = "https://drive.example.org";

HttpResponse usageReply(std::int64_t used, std::int64_t available = 10'000'000'000) {
    return FakeHttpClient::reply(200, {{"used", used}, {"available", available}});
}

std::string summary(std::int64_t used, std::int64_t available = 10'000'000'000) {
    return SpaceUsage{used, available}.summary();
}

// The service's storage-usage answers: at once by credential, or held until the
// test answers each request, in any order.
class UsageReplies {
public:
    std::function<HttpResponse(const std::string& credential)> automatic;
    // A held request that is cancelled still gets its answer: a reply already on
    // its way when the model stopped wanting it.
    bool ignoreCancel = false;

    HttpResponse reply(const RecordedRequest& request, std::stop_token stop) {
        const std::string credential = request.header("Authorization").value_or("").substr(7);
        if (automatic) return automatic(credential);
        std::unique_lock lock(mutex_);
        const std::size_t index = arrived_.size();
        arrived_.push_back(credential);
        changed_.notify_all();
        const auto answered = [&] { return answers_.count(index) > 0; };
        if (ignoreCancel) changed_.wait(lock, answered);
        else if (!changed_.wait(lock, stop, answered)) throw transferCancelled();
        return answers_.at(index);
    }
    void answer(std::size_t index, HttpResponse response) {
        std::lock_guard lock(mutex_);
        answers_[index] = std::move(response);
        changed_.notify_all();
    }
    // The credentials of the requests that have arrived, once there are `count`.
    std::vector<std::string> arrived(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return arrived_.size() >= count; });
        return arrived_;
    }

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::vector<std::string> arrived_;
    std::map<std::size_t, HttpResponse> answers_;
};

// Runs what a worker posted, once it has.
void drainWhenPosted(ManualExecutor& main) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (main.pending() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GT(main.drain(), 0u) << "nothing was posted";
}

struct AccountFixture {
    testing::TempDir dir;
    std::shared_ptr<testing::FakeCredentialStore> keyring = std::make_shared<testing::FakeCredentialStore>();
    SettingsStore settings{SettingsFile(dir / "settings.json"), keyring};
    ManualExecutor main;
    UsageReplies replies;
    std::shared_ptr<FakeHttpClient> http = std::make_shared<FakeHttpClient>(
        [this](const RecordedRequest& r, std::stop_token stop) { return replies.reply(r, stop); });
    std::vector<std::string> revoked;
    std::unique_ptr<AccountModel> model;

    AccountFixture() {
        settings.setTokenRevoker([this](const std::string&, const std::string& token, std::stop_token) {
            revoked.push_back(token);
        });
    }
    // What a sign-in (here or in the other program) leaves in the settings.
    void signedInAs(const std::string& credential, std::optional<std::string> name,
                    std::optional<std::string> email, const std::string& server = serverA) {
        keyring->write(credential);
        settings.setText(SettingsKey::serverURL, server);
        if (name) settings.setText(SettingsKey::accountName, *name);
        else settings.remove(SettingsKey::accountName);
        if (email) settings.setText(SettingsKey::accountEmail, *email);
        else settings.remove(SettingsKey::accountEmail);
    }
    AccountModel& make() {
        model = std::make_unique<AccountModel>(settings, main, http);
        loaded();
        return *model;
    }
    // Reads what is stored again, and waits for the answer to be taken (the read
    // runs on a worker: the keyring may ask the user to unlock it).
    void reload() {
        model->reload();
        loaded();
    }
    void loaded() {
        model->waitForReads();
        while (model->reading() && main.runOne()) {
        }
    }
    void settle() {
        do {
            model->waitForWorkers();
        } while (main.drain() > 0);
    }
    std::size_t usageRequests() const { return http->requestsTo("/user/space-usage").size(); }
};

TEST(AccountModel, StartsSignedOutWithoutAsking) {
    AccountFixture f;
    auto& m = f.make();
    EXPECT_FALSE(m.isSignedIn());
    EXPECT_FALSE(m.busy());
    EXPECT_FALSE(m.usage());
    EXPECT_EQ(m.server(), defaultServerURL());
    EXPECT_EQ(f.usageRequests(), 0u);
}

TEST(AccountModel, StartsSignedInAndAsksForTheUsage) {
    AccountFixture f;
    f.replies.automatic = [](const std::string&) { return usageReply(1'500'000); };
    f.signedInAs("key-a", "Ann", "ann@example.org", "drive.example.org/ignored/path");
    auto& m = f.make();
    EXPECT_TRUE(m.isSignedIn());
    EXPECT_TRUE(m.busy());
    EXPECT_EQ(m.name(), "Ann");
    EXPECT_EQ(m.email(), "ann@example.org");
    EXPECT_EQ(m.server(), serverA);
    f.settle();
    EXPECT_FALSE(m.busy());
    EXPECT_EQ(m.usage(), summary(1'500'000));
    EXPECT_FALSE(m.usageError());
    const auto requests = f.http->requestsTo("/user/space-usage");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].url, serverA + "/api/v1/user/space-usage");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer key-a");
    EXPECT_EQ(m.serverLine(), "drive.example.org \u00B7 " + summary(1'500'000));
}

// A failed request shows why and keeps the usage it had; an unauthorized answer
// does not sign the user out.
TEST(AccountModel, FailedUsageRequests) {
    struct Case {
        std::function<HttpResponse()> reply;
        std::string error;
    };
    const Case cases[] = {
        {[] { return FakeHttpClient::text(401, R"({"message":"Unauthenticated."})"); },
         AccountModel::sessionEndedText},
        {[] { return FakeHttpClient::reply(500, {{"message", "Storage is down."}}); },
         KestrumError::server(500, "Storage is down.").description()},
        {[]() -> HttpResponse { throw HttpError(HttpErrorCode::cannotConnect, "Couldn't connect to the server."); },
         "Couldn't connect to the server."},
    };
    for (const auto& c : cases) {
        AccountFixture f;
        bool fail = false;
        f.replies.automatic = [&](const std::string&) { return fail ? c.reply() : usageReply(42); };
        f.signedInAs("key-a", std::nullopt, std::nullopt);
        auto& m = f.make();
        f.settle();
        fail = true;
        m.refresh();
        f.settle();
        EXPECT_EQ(m.usageError(), c.error);
        EXPECT_EQ(m.usage(), summary(42));
        EXPECT_TRUE(m.isSignedIn());
        EXPECT_FALSE(m.busy());
        fail = false;
        m.refresh();
        f.settle();
        EXPECT_FALSE(m.usageError());
    }
}

TEST(AccountModel, ReloadFollowsWhatTheOtherProgramDid) {
    AccountFixture f;
    f.replies.automatic = [](const std::string& key) { return usageReply(key == "key-a" ? 1000 : 2000); };
    f.signedInAs("key-a", "Ann", "ann@example.org");
    auto& m = f.make();
    f.settle();

    // Same account: names re-read, nothing asked.
    f.settings.setText(SettingsKey::accountName, "Ann B.");
    f.reload();
    f.settle();
    EXPECT_EQ(m.name(), "Ann B.");
    EXPECT_EQ(f.usageRequests(), 1u);

    // Signed out elsewhere: the usage goes, the last error stays.
    f.replies.automatic = [](const std::string&) { return FakeHttpClient::reply(500, json::object()); };
    m.refresh();
    f.settle();
    ASSERT_TRUE(m.usageError());
    f.settings.signOut();
    f.reload();
    EXPECT_FALSE(m.isSignedIn());
    EXPECT_FALSE(m.usage());
    EXPECT_TRUE(m.usageError());
    EXPECT_FALSE(m.name());

    // Signed in elsewhere: one request, and the old account's error is gone.
    f.replies.automatic = [](const std::string& key) { return usageReply(key == "key-a" ? 1000 : 2000); };
    f.signedInAs("key-b", std::nullopt, "bo@example.org");
    f.reload();
    EXPECT_TRUE(m.isSignedIn());
    EXPECT_FALSE(m.usageError());
    f.settle();
    EXPECT_EQ(f.usageRequests(), 3u);
    EXPECT_EQ(m.usage(), summary(2000));

    // Another account while signed in: its own usage is asked for at once.
    f.signedInAs("key-a", "Ann", std::nullopt);
    f.reload();
    EXPECT_FALSE(m.usage()) << "never the other account's usage";
    f.settle();
    EXPECT_EQ(m.usage(), summary(1000));
}

// A keyring locked meanwhile (its unlock prompt dismissed) is not a sign-out: the
// account shown stays until the keyring answers again.
TEST(AccountModel, ALockedKeyringKeepsTheAccountShown) {
    AccountFixture f;
    f.replies.automatic = [](const std::string&) { return usageReply(1000); };
    f.signedInAs("key-a", "Ann", "ann@example.org");
    auto& m = f.make();
    f.settle();
    f.keyring->setLocked(true);
    f.reload();
    EXPECT_TRUE(m.isSignedIn());
    EXPECT_EQ(m.name(), "Ann");
    EXPECT_EQ(m.usage(), summary(1000));
    f.keyring->setLocked(false);
    f.keyring->remove();
    f.reload();
    EXPECT_FALSE(m.isSignedIn());
}

// A keyring locked when the window opens (its unlock prompt dismissed): the account
// the settings name shows, with why it cannot be used, never the sign-in form. The
// window's next activations ask no more, and once the keyring was unlocked
// elsewhere the account's usage comes.
TEST(AccountModel, ALockedKeyringShowsTheStoredAccountAndAsksOnce) {
    AccountFixture f;
    f.replies.automatic = [](const std::string&) { return usageReply(1000); };
    f.signedInAs("key-a", "Ann", "ann@example.org");
    f.keyring->setLocked(true);
    auto& m = f.make();
    EXPECT_TRUE(m.isSignedIn());
    EXPECT_EQ(m.name(), "Ann");
    EXPECT_EQ(m.email(), "ann@example.org");
    EXPECT_EQ(m.serverLine(), "drive.example.org");
    EXPECT_EQ(m.keyringNotice(), "The keyring is locked.");
    f.settle();
    EXPECT_EQ(f.usageRequests(), 0u);
    EXPECT_EQ(f.keyring->unlocks(), 1);

    f.reload();
    f.reload();
    EXPECT_EQ(f.keyring->unlocks(), 1) << "one unlock prompt, not one per activation";
    EXPECT_TRUE(m.isSignedIn());

    f.keyring->setLocked(false);
    f.reload();
    f.settle();
    EXPECT_EQ(m.keyringNotice(), std::nullopt);
    EXPECT_EQ(m.usage(), summary(1000));
}

// The account's server and credential come from one pairing: settings that name
// another server between two reads never send the credential there.
TEST(AccountModel, TheCredentialGoesOnlyToTheServerItWasIssuedFor) {
    const std::string serverB = "https://drive.example.net";
    testing::TempDir dir;
    const auto keyring = std::make_shared<testing::FakeCredentialStore>();
    keyring->write("key-a", serverA);
    const json atA = {{SettingsKey::serverURL, serverA}};
    const json atB = {{SettingsKey::serverURL, serverB}};
    // Each read sees the next of these: the window's first, then the worker's.
    testing::SettingsSequence file(dir / "settings.json", {atA.dump(), atB.dump(), atA.dump()});
    SettingsStore settings{SettingsFile(dir / "settings.json"), keyring};
    ManualExecutor main;
    const auto http = std::make_shared<FakeHttpClient>(
        [](const RecordedRequest&, std::stop_token) { return usageReply(1000); });
    {
        AccountModel model(settings, main, http);
        const auto settle = [&] {
            do {
                model.waitForWorkers();
            } while (main.drain() > 0);
        };
        settle();
        model.reload();
        settle();
        EXPECT_TRUE(model.isSignedIn());
        EXPECT_EQ(model.usage(), summary(1000));
    }
    ASSERT_FALSE(http->requests().empty());
    for (const auto& request : http->requests()) {
        EXPECT_TRUE(request.url.starts_with(serverA + "/")) << request.url;
    }
}

TEST(AccountModel, NamesAndInitials) {
    struct Case {
        std::optional<std::string> name;
        std::optional<std::string> email;
        std::string displayName;
        std::string initial;
    };
    const Case cases[] = {
        {"ann", "ann@example.org", "ann", "A"},
        {std::nullopt, "zoe@example.org", "zoe@example.org", "Z"},
        {std::nullopt, std::nullopt, AccountModel::apiKeyNameText, "K"},
        {"", "ann@example.org", "", ""},
        {"\u00E9lodie", std::nullopt, "\u00E9lodie", "\u00C9"},
        {"e\u0301mile", std::nullopt, "e\u0301mile", "E\u0301"},
        {"\U0001F1EB\U0001F1F7 team", std::nullopt, "\U0001F1EB\U0001F1F7 team", "\U0001F1EB\U0001F1F7"},
        {"\U0001F469\u200D\U0001F4BB dev", std::nullopt, "\U0001F469\u200D\U0001F4BB dev",
         "\U0001F469\u200D\U0001F4BB"},
        {"\u0434\u0438\u043C\u0430", std::nullopt, "\u0434\u0438\u043C\u0430", "\u0414"},
    };
    for (const auto& c : cases) {
        AccountFixture f;
        f.replies.automatic = [](const std::string&) { return usageReply(1); };
        f.signedInAs("key", c.name, c.email);
        auto& m = f.make();
        EXPECT_EQ(m.displayName(), c.displayName);
        EXPECT_EQ(m.initial(), c.initial) << c.displayName;
        f.settle();
    }
}

// Two requests of one account: whichever answers last, the newer one is shown.
TEST(AccountModel, TheNewestRequestWins) {
    AccountFixture f;
    f.signedInAs("key-a", "Ann", std::nullopt);
    auto& m = f.make();
    f.replies.arrived(1);
    m.refresh();
    ASSERT_EQ(f.replies.arrived(2).size(), 2u);
    f.replies.answer(1, usageReply(200));
    drainWhenPosted(f.main);
    EXPECT_EQ(m.usage(), summary(200));
    EXPECT_TRUE(m.busy()) << "the first request still runs";
    f.replies.answer(0, usageReply(100));
    f.settle();
    EXPECT_EQ(m.usage(), summary(200));
    EXPECT_FALSE(m.busy());
}

// A reply that comes back after the user signed out shows nothing of the revoked
// credential, not even its "session ended".
TEST(AccountModel, NoReplyOutlivesASignOut) {
    AccountFixture f;
    f.replies.ignoreCancel = true;
    f.signedInAs("token-a", "Ann", "ann@example.org");
    f.settings.setBoolean(SettingsKey::signedInWithPassword, true);
    auto& m = f.make();
    f.replies.arrived(1);
    m.signOut();
    EXPECT_TRUE(m.busy());
    drainWhenPosted(f.main);
    f.loaded();
    EXPECT_EQ(f.revoked, std::vector<std::string>{"token-a"});
    EXPECT_FALSE(m.isSignedIn());
    EXPECT_FALSE(m.busy());
    f.replies.answer(0, FakeHttpClient::text(401, ""));
    f.settle();
    EXPECT_FALSE(m.usageError());
    EXPECT_FALSE(m.usage());
    EXPECT_FALSE(m.busy());
    EXPECT_FALSE(f.keyring->stored());
    EXPECT_FALSE(f.settings.text(SettingsKey::accountName));
}

// The other program signs in as someone else while this account's request runs:
// its late answer is dropped, and the new account's is shown.
TEST(AccountModel, NoReplyShowsAnotherAccount) {
    for (bool cancelHonoured : {true, false}) {
        AccountFixture f;
        f.replies.ignoreCancel = !cancelHonoured;
        f.signedInAs("key-a", "Ann", std::nullopt);
        auto& m = f.make();
        f.replies.arrived(1);
        f.signedInAs("key-b", "Bo", std::nullopt, "https://other.example.org");
        f.reload();
        EXPECT_EQ(m.name(), "Bo");
        EXPECT_EQ(f.replies.arrived(2).at(1), "key-b");
        f.replies.answer(0, usageReply(111));
        f.replies.answer(1, usageReply(222));
        f.settle();
        EXPECT_EQ(m.usage(), summary(222));
        EXPECT_FALSE(m.busy());
        EXPECT_EQ(m.serverLine(), "other.example.org \u00B7 " + summary(222));
    }
}

TEST(AccountModel, SignOutEndsSignedOutWhateverTheServiceSays) {
    AccountFixture f;
    f.replies.automatic = [](const std::string&) { return usageReply(5); };
    f.settings.setTokenRevoker([](const std::string&, const std::string&, std::stop_token) {
        throw HttpError(HttpErrorCode::cannotConnect, "offline");
    });
    f.signedInAs("token-a", "Ann", "ann@example.org");
    f.settings.setBoolean(SettingsKey::signedInWithPassword, true);
    f.settings.setInteger(SettingsKey::lastFolderID, 7);
    auto& m = f.make();
    f.settle();
    int changes = 0;
    const auto heard = m.subscribe([&] { ++changes; });
    m.signOut();
    m.signOut();
    f.settle();
    EXPECT_FALSE(m.isSignedIn());
    EXPECT_FALSE(m.usage());
    EXPECT_FALSE(m.busy());
    EXPECT_FALSE(f.settings.integer(SettingsKey::lastFolderID));
    EXPECT_GE(changes, 2);
    EXPECT_EQ(f.usageRequests(), 1u);
}

// Going back to the application must not undo what the user is typing.
TEST(AccountModel, TypedServerSurvivesReloadsUntilSignedIn) {
    AccountFixture f;
    f.replies.automatic = [](const std::string&) { return usageReply(9); };
    auto& m = f.make();
    m.setServer("drive.example.org");
    f.reload();
    EXPECT_EQ(m.server(), "drive.example.org");
    EXPECT_EQ(m.signIn().server(), serverA);

    m.setServer(" ");
    auto& form = m.signIn();
    form.toggleMode();
    form.setApiKey("key-typed");
    form.submit();
    EXPECT_EQ(form.error(), "Enter a valid server address.");

    m.setServer("https://drive.example.org:8443/");
    form.submit();
    form.waitForWorker();
    f.main.drain();
    f.loaded();
    ASSERT_FALSE(form.error()) << *form.error();
    EXPECT_TRUE(m.isSignedIn());
    EXPECT_EQ(m.server(), "https://drive.example.org:8443");
    EXPECT_EQ(m.usage(), summary(9)) << "the sign-in's own usage, at once";
    f.settle();
    EXPECT_EQ(m.usage(), summary(9));
    EXPECT_EQ(f.http->requestsTo("/user/space-usage").back().url,
              "https://drive.example.org:8443/api/v1/user/space-usage");

    // Signed out again, the field shows the stored address.
    m.signOut();
    f.settle();
    EXPECT_EQ(m.server(), "https://drive.example.org:8443");
}

TEST(AccountModel, ClosingTheWindowStopsItsRequests) {
    AccountFixture f;
    f.signedInAs("key-a", "Ann", std::nullopt);
    f.make();
    f.replies.arrived(1);
    f.model.reset();  // returns: the held request is cancelled and joined
    f.main.drain();
}

// The whole tab against the local service: password sign-in through the form,
// usage, sign-out that revokes the token.
TEST(AccountModel, SignsInAndOutOnTheLocalService) {
    testing::DevService service;
    AccountFixture f;
    f.http = nullptr;
    auto http = std::make_shared<CurlHttpClient>();
    f.settings.setTokenRevoker(KestrumAuth::revoker(http));
    AccountModel m(f.settings, f.main, http);
    m.setServer(service.url());
    m.signIn().setEmail(service.accounts().email);
    m.signIn().setPassword(service.accounts().password);
    m.signIn().submit();
    m.signIn().waitForWorker();
    f.main.drain();
    m.waitForReads();
    while (m.reading() && f.main.runOne()) {
    }
    ASSERT_TRUE(m.isSignedIn()) << m.signIn().error().value_or("");
    EXPECT_EQ(m.email(), service.accounts().email);
    m.waitForWorkers();
    f.main.drain();
    EXPECT_EQ(m.usage(), SpaceUsage({0, 10LL * 1024 * 1024 * 1024}).summary());
    EXPECT_FALSE(m.usageError());

    const auto token = f.keyring->stored().value_or("");
    m.signOut();
    do {
        m.waitForWorkers();
    } while (f.main.drain() > 0);
    EXPECT_FALSE(m.isSignedIn());
    bool revoked = false;
    const json tokens = service.control("GET", "/tokens");
    for (const auto& issued : tokens.at("tokens")) {
        if (token.starts_with(std::to_string(issued.at("id").get<std::int64_t>()) + "|")) revoked = issued.at("revoked").get<bool>();
    }
    EXPECT_TRUE(revoked);
    EXPECT_EQ(service.api("GET", "user/space-usage", nullptr, token).status, 401);
}

// The tab reads the keyring on a worker: while the keyring holds its answer (an
// unlock prompt), the main thread goes on; the account shows once it answered.
TEST(AccountModel, TheKeyringIsReadOffTheMainThread) {
    testing::PrivateBus bus;
    ASSERT_TRUE(bus.ready());
    const json item = {{"attributes",
                        {{"service", "com.kestrums.uploader"}, {"server", serverA},
                         {"xdg:schema", "com.kestrums.uploader.Credential"}}},
                       {"secret", "key-a"}};
    testing::FakeSecretService keyring({false, std::string("SearchItems"), json::array({item})});
    ASSERT_TRUE(keyring.ready());
    testing::TempDir dir;
    SettingsStore settings(SettingsFile(dir / "settings.json"), std::make_shared<SecretServiceCredentialStore>());
    settings.setText(SettingsKey::serverURL, serverA);
    ManualExecutor main;
    UsageReplies replies;
    replies.automatic = [](const std::string&) { return usageReply(7); };
    auto http = std::make_shared<FakeHttpClient>(
        [&](const RecordedRequest& r, std::stop_token stop) { return replies.reply(r, stop); });
    AccountModel model(settings, main, http);
    // A main thread that waited for the keyring would come back here only once it
    // answered by itself, a minute later.
    ASSERT_TRUE(keyring.waitUntilHolding());
    main.drain();
    EXPECT_TRUE(keyring.holding()) << "the main thread waited for the keyring";
    EXPECT_FALSE(model.isSignedIn());
    keyring.release();
    model.waitForReads();
    while (model.reading() && main.runOne()) {
    }
    EXPECT_TRUE(model.isSignedIn());
    EXPECT_EQ(model.server(), serverA);
    do {
        model.waitForWorkers();
    } while (main.drain() > 0);
    EXPECT_EQ(model.usage(), summary(7));
}

}  // namespace
}  // namespace kestrum
