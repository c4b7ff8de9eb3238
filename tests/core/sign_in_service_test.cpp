// Sign-in and sign-out end to end: the model, the settings store and the real HTTP
// layer against the local service's demo accounts.
#include <gtest/gtest.h>

#include "base/manual_executor.h"
#include "core/kestrum_auth.h"
#include "core/sign_in_model.h"
#include "platform/http/curl_http_client.h"
#include "support/dev_service.h"
#include "support/fake_credential_store.h"
#include "support/temp_dir.h"

namespace kestrum {
namespace {

using nlohmann::json;
using testing::DevService;

// The service is declared first because the model's server callback reads its address. Only the
// keyring is a fake; requests go through curl to the running service.
struct SignInServiceFixture {
    DevService service;
    testing::TempDir dir;
    std::shared_ptr<testing::FakeCredentialStore> keyring = std::make_shared<testing::FakeCredentialStore>();
    SettingsStore settings{SettingsFile(dir / "settings.json"), keyring};
    ManualExecutor main;
    std::shared_ptr<HttpClient> http = std::make_shared<CurlHttpClient>();
    SignInModel model{settings, main, http};

    SignInServiceFixture() {
        model.setServer([this] { return std::optional<std::string>(service.url()); });
        // Gives signOut() a way to reach the service, over the same HTTP client as the model, so
        // that the token can be revoked there.
        settings.setTokenRevoker(KestrumAuth::revoker(http));
    }
    void submitAndWait() {
        model.submit();
        model.waitForWorker();
        main.drain();
    }
    // Looks the token up through the service's control calls, not through the client under test.
    // An unknown id gives a null JSON value, which the callers' is_object() check catches.
    json token(std::int64_t id) {
        // A named copy: looping straight over at() on the temporary reply could leave the loop
        // with a destroyed object.
        const json tokens = service.control("GET", "/tokens").at("tokens");
        for (const auto& t : tokens) {
            if (t.at("id") == id) return t;
        }
        return nullptr;
    }
};

TEST(SignInOnService, TwoFactorSignInThenSignOutRevokesTheToken) {
    for (const std::string challenge : {"token", "relogin"}) {
        SignInServiceFixture f;
        f.service.configure({{"challenge", challenge}});
        f.model.setEmail(f.service.accounts().twoFactorEmail);
        f.model.setPassword(f.service.accounts().password);
        f.submitAndWait();
        ASSERT_TRUE(f.model.needsTwoFactor()) << f.model.error().value_or("");
        const std::string code = f.service.accounts().twoFactorCode;
        // Typed in two groups, as "123 456" for "123456"; the model has to join them for the
        // service to accept the code.
        f.model.setCode(code.substr(0, 3) + " " + code.substr(3));
        f.submitAndWait();
        ASSERT_FALSE(f.model.error()) << *f.model.error();
        const auto stored = f.keyring->stored();
        ASSERT_TRUE(stored) << challenge;
        EXPECT_EQ(f.settings.boolean(SettingsKey::signedInWithPassword), true);
        EXPECT_EQ(f.settings.text(SettingsKey::accountEmail), f.service.accounts().twoFactorEmail);

        const auto client = f.settings.client();
        ASSERT_TRUE(client);
        EXPECT_EQ(client->baseURL, f.service.url());
        // A real call with the stored credential, which shows that it works and not only that it
        // was saved.
        EXPECT_EQ(client->spaceUsage().used, 0);

        // The token starts with its id, up to the bar: "41|abc" gives 41.
        const auto id = std::stoll(stored->substr(0, stored->find('|')));
        ASSERT_TRUE(f.token(id).is_object());
        EXPECT_EQ(f.token(id).at("revoked"), false);
        // The token is looked up right after this without any wait, so signOut() must have
        // finished the revocation when it returns.
        f.settings.signOut();
        EXPECT_EQ(f.token(id).at("revoked"), true) << challenge;
        EXPECT_FALSE(f.keyring->stored());
        EXPECT_FALSE(f.settings.client());
    }
}

TEST(SignInOnService, WrongPasswordAndApiKey) {
    SignInServiceFixture f;
    f.model.setEmail(f.service.accounts().email);
    f.model.setPassword("not the password");
    f.submitAndWait();
    EXPECT_EQ(f.model.error(), "The email or password is incorrect.");
    // Carries on with the same model: the failed password attempt must not get in the way of the
    // key, and its error has to go.
    f.model.toggleMode();
    f.model.setApiKey(" " + f.service.accounts().apiKey + "\n");
    f.submitAndWait();
    EXPECT_FALSE(f.model.error());
    EXPECT_EQ(f.keyring->stored(), f.service.accounts().apiKey);
    EXPECT_EQ(f.settings.boolean(SettingsKey::signedInWithPassword), false);
}

}  // namespace
}  // namespace kestrum
