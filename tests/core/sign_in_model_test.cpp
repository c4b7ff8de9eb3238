/*
 * Exercises the sign-in form model against a fake HTTP client, mostly with a fake keyring as well.
 * A test fills in the form and calls submit(); a worker makes the calls, and their outcome reaches
 * the model only through steps run on the manual main executor. So the order is submit, wait for
 * the worker, drain, and only then look at the result. The verdict is read from four places: the
 * form's own fields, the keyring, the settings file and the signed-in callback. The failure tests
 * put an earlier account in place first, to show what a failed attempt leaves of it.
 */
#include "core/sign_in_model.h"

#include <gtest/gtest.h>

#include "base/manual_executor.h"
#include "platform/desktop/secret_service_credential_store.h"
#include "support/fake_credential_store.h"
#include "support/fake_http_client.h"
#include "support/fake_secret_service.h"
#include "support/private_bus.h"
#include "support/temp_dir.h"

namespace kestrum {
namespace {

using nlohmann::json;
using testing::FakeHttpClient;
using testing::RecordedRequest;

const std::string server = "https://drive.example.org";
// Long enough to be taken as a token; FailuresStoreNothing shows that a reply carrying "short"
// counts as having none.
const std::string token = "41|a-long-access-token-of-the-service";
// Expected both for a typed key that is refused and for a fresh login token that the usage call
// refuses.
const std::string rejectedKey = "Kestrum rejected the API key. Create a new one in Account settings \u2192 API keys.";

// Members are initialised in the order declared, and later ones use earlier ones: settings needs
// dir, settingsName and keyring, and model needs settings, main and http. Keep that order when
// adding a member.
struct SignInModelFixture {
    testing::TempDir dir;
    std::string settingsName;
    std::shared_ptr<testing::FakeCredentialStore> keyring = std::make_shared<testing::FakeCredentialStore>();
    SettingsStore settings{SettingsFile(dir / settingsName), keyring};
    ManualExecutor main;
    // Looked up anew for each request, so a test can replace it after the fixture is built.
    // Replace it before submit(), since the worker calls it.
    std::function<HttpResponse(const RecordedRequest&)> answer;
    std::shared_ptr<FakeHttpClient> http =
        std::make_shared<FakeHttpClient>([this](const RecordedRequest& r, auto) { return answer(r); });
    SignInModel model{settings, main, http};
    std::vector<SpaceUsage> signedIn;

    // Takes the path of the settings file relative to dir, so that a test can point the store at a
    // place that cannot be written.
    explicit SignInModelFixture(std::string settingsFile = "settings.json") : settingsName(std::move(settingsFile)) {
        model.setServer([] { return std::optional<std::string>(server); });
        // Collects each call rather than setting a flag, so tests can tell one notification from
        // two.
        model.setOnSignedIn([this](const SpaceUsage& usage) { signedIn.push_back(usage); });
        // The usage call answers for any credential but the one called "refused".
        answer = [](const RecordedRequest& r) {
            if (r.path().ends_with("/user/space-usage")) {
                if (r.header("Authorization") == "Bearer refused") return FakeHttpClient::text(401, "");
                return FakeHttpClient::reply(200, {{"used", 5}, {"available", 100}});
            }
            // Any other path, the login included, gets a token at once, so a password sign-in
            // needs no second factor unless a test replaces the answer.
            return FakeHttpClient::reply(200, {{"access_token", token}, {"user", {{"email", "real@x.org"}}}});
        };
    }

    // The wait must come before the drain: the worker posts its outcome to main, and draining
    // first could find nothing there yet and leave the model busy.
    void submitAndWait() {
        model.submit();
        model.waitForWorker();
        main.drain();
    }
    std::vector<RecordedRequest> calls(const std::string& suffix) const { return http->requestsTo(suffix); }
};

TEST(SignInModel, WhenTheFormMayBeSent) {
    SignInModelFixture f;
    EXPECT_FALSE(f.model.canSubmit());
    f.model.setPassword("secret");
    // An email of blanks counts as missing, while the password below is taken as typed, blanks
    // included.
    f.model.setEmail("  ");
    EXPECT_FALSE(f.model.canSubmit());
    f.model.setEmail("  a@b.org ");
    f.model.setPassword(" ");
    EXPECT_TRUE(f.model.canSubmit()) << "a password of one blank is a password";
    // Email and password are still filled in, but the API key form looks only at its own field,
    // which is empty.
    f.model.toggleMode();
    EXPECT_FALSE(f.model.canSubmit());
    f.model.setApiKey(" key\n");
    EXPECT_TRUE(f.model.canSubmit());
}

TEST(SignInModel, NoValidOrSafeServerSendsNothing) {
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, "Enter a valid server address."},
        {"http://drive.example.org", "The server address must start with https://."},
    };
    for (const auto& [address, text] : cases) {
        SignInModelFixture f;
        // The init capture gives the callback its own copy of the address instead of a reference
        // to the loop's binding.
        f.model.setServer([address = address] { return address; });
        f.model.setEmail("a@b.org");
        f.model.setPassword("p");
        f.model.submit();
        EXPECT_TRUE(f.model.error()->starts_with(text)) << *f.model.error();
        // Nothing was waited for or drained: a bad address is settled inside submit() itself,
        // before the model becomes busy.
        EXPECT_FALSE(f.model.busy());
        EXPECT_TRUE(f.http->requests().empty());
    }
}

// Without an address typed, the stored one is used; settings that cannot be read
// name none, and the password goes to no server, not even the default one.
TEST(SignInModel, UnreadableSettingsSendThePasswordNowhere) {
    SignInModelFixture f;
    // The fixture's model has a server callback; this second one has none, so its address has to
    // come from the settings file.
    SignInModel model{f.settings, f.main, f.http};
    model.setEmail("a@b.org");
    model.setPassword("p");
    // Broken only after the store was built, so the error below shows that the file is read at
    // submit time.
    testing::writeFile(f.dir / "settings.json", "{ half written");
    model.submit();
    ASSERT_TRUE(model.error());
    EXPECT_TRUE(model.error()->starts_with("Couldn't read the settings in ")) << *model.error();
    EXPECT_FALSE(model.busy());
    EXPECT_TRUE(f.http->requests().empty());

    // The same model recovers once the file is readable again, with no need to build a new one or
    // retype the form.
    testing::writeFile(f.dir / "settings.json", json{{SettingsKey::serverURL, server}}.dump());
    model.submit();
    model.waitForWorker();
    f.main.drain();
    ASSERT_FALSE(f.http->requests().empty());
    // The refused attempt sent nothing, so the first request on record belongs to this one. The
    // added slash keeps a longer host name with the same beginning from passing.
    EXPECT_TRUE(f.http->requests().front().url.starts_with(server + "/")) << f.http->requests().front().url;
}

TEST(SignInModel, ApiKeyIsTrimmedConfirmedAndStored) {
    SignInModelFixture f;
    // Left by an earlier account, so the check below shows that a key sign-in removes the address,
    // not merely that none was written.
    f.settings.setText(SettingsKey::accountEmail, "old@x.org");
    f.model.toggleMode();
    // A no-break space in front, a newline and a line separator behind: trimming has to know more
    // than the ASCII blanks.
    f.model.setApiKey("\u00A0the-key\n\u2028");  // pasted from a web page
    f.model.submit();
    // Looked at before the drain: the step that ends the sign-in has not run on main yet, however
    // fast the worker was.
    EXPECT_TRUE(f.model.busy());
    EXPECT_FALSE(f.model.canSubmit());
    f.model.waitForWorker();
    f.main.drain();
    // The confirming call must already carry the trimmed key; at(0) throws, and so fails the test,
    // if no such call was made.
    EXPECT_EQ(f.calls("/user/space-usage").at(0).header("Authorization"), "Bearer the-key");
    EXPECT_EQ(f.keyring->stored(), "the-key");
    EXPECT_EQ(f.settings.text(SettingsKey::serverURL), server);
    EXPECT_FALSE(f.settings.text(SettingsKey::accountEmail));
    EXPECT_FALSE(f.settings.text(SettingsKey::accountName));
    EXPECT_EQ(f.settings.boolean(SettingsKey::signedInWithPassword), false);
    // One notification, holding the numbers of the usage reply: 5 used, 100 available.
    EXPECT_EQ(f.signedIn, (std::vector<SpaceUsage>{{5, 100}}));
    EXPECT_FALSE(f.model.busy());
    EXPECT_EQ(f.model.apiKey(), "");
    EXPECT_FALSE(f.model.error());
}

TEST(SignInModel, RefusedKeyKeepsThePreviousAccount) {
    SignInModelFixture f;
    // An earlier account with its own server. The key "refused" then gets the 401 of the default
    // answer, and both values have to survive it.
    f.keyring->write("previous");
    f.settings.setText(SettingsKey::serverURL, "https://old.example.org");
    f.model.toggleMode();
    f.model.setApiKey("refused");
    f.submitAndWait();
    EXPECT_EQ(f.model.error(), rejectedKey);
    EXPECT_EQ(f.keyring->stored(), "previous");
    EXPECT_EQ(f.settings.text(SettingsKey::serverURL), "https://old.example.org");
    // The field is emptied only on success; after a refusal the key stays so that it can be
    // corrected.
    EXPECT_EQ(f.model.apiKey(), "refused");
    EXPECT_TRUE(f.signedIn.empty());
    EXPECT_FALSE(f.model.busy());
}

TEST(SignInModel, PasswordSignInWithASecondFactor) {
    for (const bool recovery : {false, true}) {
        SignInModelFixture f;
        // A copy, since f.answer is overwritten next: calling f.answer from inside the new
        // function would call itself without end.
        auto plain = f.answer;
        f.answer = [&](const RecordedRequest& r) {
            if (r.path().ends_with("/auth/login")) return FakeHttpClient::reply(200, {{"two_factor", true}});
            if (r.path().ends_with("/auth/two-factor-challenge")) {
                // The token sits deeper here than in the default answer, under
                // data.token.plainTextToken, and the user has a name but no email.
                return FakeHttpClient::reply(200, {{"data", {{"token", {{"plainTextToken", token}}}, {"user", {{"name", "Ann"}}}}}});
            }
            return plain(r);
        };
        f.model.setEmail(" ann@x.org ");
        f.model.setPassword(" pw ");
        f.submitAndWait();
        // The first submit ends at the code step: neither an error nor a finished sign-in, and
        // nothing is stored yet.
        EXPECT_TRUE(f.model.needsTwoFactor());
        EXPECT_FALSE(f.model.error());
        EXPECT_FALSE(f.model.busy());
        EXPECT_FALSE(f.keyring->stored());
        const json login = f.calls("/auth/login").at(0).json();
        // The email is trimmed before it is sent; the password goes out with its blanks, which may
        // belong to it.
        EXPECT_EQ(login["email"], "ann@x.org");
        EXPECT_EQ(login["password"], " pw ");
        EXPECT_TRUE(login["token_name"].get<std::string>().starts_with("Kestrum Uploader \u2013 "));

        f.model.setUseRecoveryCode(recovery);
        // Typed in two groups: the blank inside is dropped, so "123 456" is sent as "123456", in
        // the recovery round too.
        f.model.setCode("123 456");
        f.submitAndWait();
        const json challenge = f.calls("/auth/two-factor-challenge").at(0).json();
        // The choice decides the name of the field, and only one of the two names may be present
        // in the request.
        EXPECT_EQ(challenge[recovery ? "recovery_code" : "code"], "123456");
        EXPECT_FALSE(challenge.contains(recovery ? "code" : "recovery_code"));
        EXPECT_EQ(f.calls("/user/space-usage").at(0).header("Authorization"), "Bearer " + token);
        EXPECT_EQ(f.keyring->stored(), token);
        // The reply named no email, so the typed one is stored, trimmed; the account name comes
        // from the reply.
        EXPECT_EQ(f.settings.text(SettingsKey::accountEmail), "ann@x.org");
        EXPECT_EQ(f.settings.text(SettingsKey::accountName), "Ann");
        EXPECT_EQ(f.settings.boolean(SettingsKey::signedInWithPassword), true);
        // Success empties the secrets but leaves the email field exactly as typed, blanks
        // included.
        EXPECT_EQ(f.model.password(), "");
        EXPECT_EQ(f.model.code(), "");
        EXPECT_FALSE(f.model.needsTwoFactor());
        EXPECT_EQ(f.model.email(), " ann@x.org ");
        EXPECT_EQ(f.signedIn.size(), 1u);
    }
}

TEST(SignInModel, WrongCodeKeepsTheCodeStep) {
    SignInModelFixture f;
    f.answer = [](const RecordedRequest& r) {
        // The flag is the number 1 here, not true as in the other tests, and must lead to the code
        // step just the same.
        if (r.path().ends_with("/auth/login")) return FakeHttpClient::reply(200, {{"two_factor", 1}});
        return FakeHttpClient::reply(422, {{"message", "The provided two factor authentication code was invalid."}});
    };
    f.model.setEmail("a@x.org");
    f.model.setPassword("pw");
    f.submitAndWait();
    f.model.setCode("000000");
    f.submitAndWait();
    // The service's own message is shown for a wrong code, unlike the 401 at login, whose message
    // is replaced by a fixed text.
    EXPECT_EQ(f.model.error(), "The provided two factor authentication code was invalid.");
    EXPECT_TRUE(f.model.needsTwoFactor());
    EXPECT_EQ(f.model.code(), "000000");
    EXPECT_FALSE(f.model.busy());

    // Switching to the key form and back drops the error but keeps the code step and the code
    // typed so far.
    f.model.toggleMode();
    EXPECT_EQ(f.model.mode(), SignInModel::Mode::apiKey);
    EXPECT_FALSE(f.model.error());
    f.model.toggleMode();
    EXPECT_TRUE(f.model.needsTwoFactor());
    EXPECT_EQ(f.model.code(), "000000");
}

TEST(SignInModel, ChallengeWithoutTokenLogsInOnceMore) {
    // After a challenge answered without a token, the second login either returns one or asks for
    // a code again.
    for (const bool stillAsks : {false, true}) {
        SignInModelFixture f;
        auto plain = f.answer;
        int logins = 0;
        f.answer = [&](const RecordedRequest& r) {
            if (r.path().ends_with("/auth/login")) {
                // The counter stands on the left of the ||, so it advances on each login, also
                // when stillAsks is true.
                if (++logins == 1 || stillAsks) return FakeHttpClient::reply(200, {{"two_factor", true}});
                return FakeHttpClient::reply(200, {{"token", token}});
            }
            if (r.path().ends_with("/auth/two-factor-challenge")) return FakeHttpClient::text(204, "");
            return plain(r);
        };
        f.model.setEmail("a@x.org");
        f.model.setPassword("pw");
        f.submitAndWait();
        f.model.setCode("1");
        f.submitAndWait();
        // One login before the code and one after it. A model that kept trying while the service
        // still asks would count more.
        EXPECT_EQ(logins, 2);
        if (stillAsks) {
            EXPECT_EQ(f.model.error(),
                      "Kestrum accepted the code but didn't return an access token. Sign in with an API key instead.");
            EXPECT_FALSE(f.keyring->stored());
        } else {
            EXPECT_FALSE(f.model.error());
            EXPECT_EQ(f.keyring->stored(), token);
            EXPECT_EQ(f.settings.text(SettingsKey::accountEmail), "a@x.org");
        }
    }
}

TEST(SignInModel, FailuresStoreNothing) {
    struct Case {
        std::string label;
        // Left empty, it keeps the fixture's default answer, under which the sign-in would succeed
        // but for the keyring.
        std::function<HttpResponse(const RecordedRequest&)> answer;
        bool keyringRefuses;
        std::string error;
    };
    const Case cases[] = {
        {"wrong password", [](const RecordedRequest&) { return FakeHttpClient::reply(401, {{"message", "x"}}); }, false,
         "The email or password is incorrect."},
        {"no token", [](const RecordedRequest&) { return FakeHttpClient::reply(200, {{"token", "short"}}); }, false,
         "Kestrum signed you in but didn't return an access token."},
        {"token refused",
         [](const RecordedRequest& r) {
             // The login hands out a token, but the call that confirms it is refused, so the token
             // must not replace the stored credential.
             if (r.path().ends_with("/user/space-usage")) return FakeHttpClient::text(401, "");
             return FakeHttpClient::reply(200, {{"access_token", token}});
         },
         false, rejectedKey},
        {"keyring refuses", {}, true, "The keyring refused the write."},
    };
    for (const auto& c : cases) {
        SignInModelFixture f;
        // Written before refusals are switched on below, or this setup write would be refused as
        // well.
        f.keyring->write("previous");
        f.settings.setText(SettingsKey::serverURL, "https://old.example.org");
        if (c.answer) f.answer = c.answer;
        f.keyring->setRefuseWrites(c.keyringRefuses);
        f.model.setEmail("a@x.org");
        f.model.setPassword("pw");
        f.submitAndWait();
        EXPECT_EQ(f.model.error(), c.error) << c.label;
        EXPECT_FALSE(f.model.busy()) << c.label;
        EXPECT_EQ(f.keyring->stored(), "previous") << c.label;
        EXPECT_EQ(f.settings.text(SettingsKey::serverURL), "https://old.example.org") << c.label;
        EXPECT_FALSE(f.settings.text(SettingsKey::accountEmail)) << c.label;
        EXPECT_TRUE(f.signedIn.empty()) << c.label;
        EXPECT_EQ(f.model.password(), "pw") << c.label;
    }
}

// The new credential never stays beside an address that could not be switched:
// the next call would send it to the old server.
TEST(SignInModel, AddressThatCannotBeSavedLeavesNoCredential) {
    for (const auto mode : {SignInModel::Mode::password, SignInModel::Mode::apiKey}) {
        // The settings folder is a regular file: settings read as empty and cannot be written.
        SignInModelFixture f("blocked/settings.json");
        // Makes "blocked" a file where the store expects a folder. The fixture's store is already
        // built by then, so the failure comes when the address is saved.
        testing::writeFile(f.dir / "blocked", "");
        f.keyring->write("previous");
        if (mode == SignInModel::Mode::apiKey) f.model.toggleMode();
        f.model.setEmail("a@x.org");
        f.model.setPassword("pw");
        // Both forms are filled in each round; the mode alone decides which credential is sent.
        f.model.setApiKey("new-key");
        f.submitAndWait();
        ASSERT_TRUE(f.model.error());
        EXPECT_TRUE(f.model.error()->starts_with("Couldn't save settings to ")) << *f.model.error();
        // Unlike the failures above, the previous credential is gone too: the attempt ends signed
        // out, with no client to make calls.
        EXPECT_FALSE(f.keyring->stored()) << *f.model.error();
        EXPECT_FALSE(f.settings.client());
        EXPECT_TRUE(f.signedIn.empty());
        EXPECT_FALSE(f.model.busy());
    }
}

TEST(SignInModel, LeavingTheCodeStep) {
    SignInModelFixture f;
    // Each reply asks for the second factor, so the first submit stops at the code step.
    f.answer = [](const RecordedRequest&) { return FakeHttpClient::reply(200, {{"two_factor", true}}); };
    f.model.setEmail("a@x.org");
    f.model.setPassword("pw");
    f.submitAndWait();
    f.model.setCode("12");
    f.model.leaveCodeStep();
    EXPECT_FALSE(f.model.needsTwoFactor());
    EXPECT_EQ(f.model.code(), "");
    // Going back drops the code but keeps the password, so the login can be sent again without
    // typing it.
    EXPECT_EQ(f.model.password(), "pw");
}

// Storing the credential waits for the keyring (an unlock prompt, a first keyring):
// the main thread stays free meanwhile, and the sign-in ends once the keyring
// answers, with the item naming its server.
TEST(SignInModel, TheKeyringsAnswerIsAwaitedOffTheMainThread) {
    // Set up before the fake keyring and the real credential store, which are to meet on this bus
    // and not on the desktop's own.
    testing::PrivateBus bus;
    ASSERT_TRUE(bus.ready());
    // Holds back its answer to CreateItem, the call that stores the secret, until release() is
    // called.
    testing::FakeSecretService keyring({false, std::string("CreateItem"), nlohmann::json::array()});
    ASSERT_TRUE(keyring.ready());
    testing::TempDir dir;
    SettingsStore settings(SettingsFile(dir / "settings.json"), std::make_shared<SecretServiceCredentialStore>());
    ManualExecutor main;
    auto http = std::make_shared<FakeHttpClient>([](const RecordedRequest&, auto) {
        return FakeHttpClient::reply(200, {{"used", 5}, {"available", 100}});
    });
    SignInModel model(settings, main, http);
    model.setServer([] { return std::optional<std::string>(server); });
    model.toggleMode();
    model.setApiKey("key-1");
    model.submit();
    // Steps posted meanwhile run at once: the main thread is free while the keyring
    // holds its answer (a main thread waiting for it would come back here only
    // once the keyring has answered by itself, a minute later).
    ASSERT_TRUE(keyring.waitUntilHolding());
    main.drain();
    // Still holding after the drain, so the drain came back without waiting for the keyring's
    // answer.
    EXPECT_TRUE(keyring.holding()) << "the main thread waited for the keyring";
    EXPECT_TRUE(model.busy());
    // Must come before waitForWorker(): the worker is itself waiting for this answer.
    keyring.release();
    model.waitForWorker();
    main.drain();
    EXPECT_FALSE(model.busy());
    EXPECT_FALSE(model.error()) << *model.error();
    const auto items = keyring.items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["secret"], "key-1");
    // The stored item names the server the key belongs to, and the store reads the key back
    // through the settings.
    EXPECT_EQ(items[0]["attributes"]["server"], server);
    EXPECT_EQ(settings.credential(), "key-1");
}

}  // namespace
}  // namespace kestrum
