#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/manual_executor.h"
#include "core/settings_store.h"
#include "core/sign_in_model.h"
#include "support/fake_credential_store.h"
#include "support/fake_http_client.h"
#include "support/fake_workspace.h"
#include "support/temp_dir.h"

namespace kestrum::testing {

// A sign-in model on fakes: the service answers through `answer`, the main thread is
// a manual executor, pages open in a fake workspace.
struct SignInFixture {
    static constexpr const char* server = "https://drive.example.org";

    TempDir dir;
    std::shared_ptr<FakeCredentialStore> keyring = std::make_shared<FakeCredentialStore>();
    SettingsStore settings{SettingsFile(dir / "settings.json"), keyring};
    ManualExecutor main;
    std::function<HttpResponse(const RecordedRequest&)> answer = [](const RecordedRequest&) {
        return FakeHttpClient::reply(200, {{"two_factor", true}});
    };
    std::shared_ptr<FakeHttpClient> http =
        std::make_shared<FakeHttpClient>([this](const RecordedRequest& r, auto) { return answer(r); });
    SignInModel model{settings, main, http};
    FakeWorkspace workspace;

    SignInFixture() {
        model.setServer([] { return std::optional<std::string>(server); });
    }

    // Lets a submitted sign-in end and its outcome reach the model.
    void settle() {
        model.waitForWorker();
        main.drain();
    }

    // E-mail and password sent; the service asks for a second factor.
    void reachCodeStep() {
        model.setEmail("ada@example.org");
        model.setPassword("correct horse");
        answer = [](const RecordedRequest&) { return FakeHttpClient::reply(200, {{"two_factor", true}}); };
        model.submit();
        settle();
    }

    // The next submit fails with the service's message.
    void failNextWith(long status, const std::string& message) {
        answer = [status, message](const RecordedRequest&) { return FakeHttpClient::reply(status, {{"message", message}}); };
    }
};

}  // namespace kestrum::testing
