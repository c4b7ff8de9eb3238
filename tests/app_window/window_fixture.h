#pragma once

#include <memory>
#include <string>

#include <QApplication>
#include <QLabel>
#include <QTest>

#include <nlohmann/json.hpp>

#include "app/app_services.h"
#include "core/settings_store.h"
#include "support/fake_credential_store.h"
#include "support/fake_http_client.h"
#include "support/fake_workspace.h"
#include "support/temp_dir.h"
#include "support/views/view_helpers.h"
#include "ui/qt_main_executor.h"

namespace kestrum::testing {

// The services of the application's windows on fakes: settings in a temporary
// file, an in-memory keyring, pages opened into a list, the main thread the Qt
// event loop, and the service answering through `answer` (the version feed says
// the running version unless told otherwise).
struct WindowFixture {
    static constexpr const char* site = "https://drive.example.org";

    TempDir dir;
    std::shared_ptr<FakeCredentialStore> keyring = std::make_shared<FakeCredentialStore>();
    SettingsStore settings{SettingsFile(dir / "settings.json"), keyring};
    QtMainExecutor main;
    FakeWorkspace workspace;
    std::function<HttpResponse(const RecordedRequest&)> answer = [](const RecordedRequest& request) {
        if (request.path() == "/mac/version.json") {
            return FakeHttpClient::reply(200, {{"version", "2.0"}, {"url", std::string(site) + "/mac/"}});
        }
        return FakeHttpClient::reply(404, {{"message", "Not found."}});
    };
    std::shared_ptr<FakeHttpClient> http =
        std::make_shared<FakeHttpClient>([this](const RecordedRequest& r, auto) { return answer(r); });

    AppServices services(std::shared_ptr<HttpClient> session = nullptr, std::string address = site) {
        return {settings, main, session ? session : http, workspace, ServiceSite{std::move(address)},
                UpdateChecker::Running{"2.0", 5}};
    }

    // Signed in as another program would have left it.
    void signIn(const std::optional<std::string>& name, const std::optional<std::string>& email) {
        keyring->write("token-1");
        settings.setText(SettingsKey::serverURL, site);
        if (name) settings.setText(SettingsKey::accountName, *name);
        if (email) settings.setText(SettingsKey::accountEmail, *email);
    }

    void answerUsage(std::int64_t used, std::int64_t available) {
        const auto feed = answer;
        answer = [feed, used, available](const RecordedRequest& request) {
            if (request.path() == "/api/v1/user/space-usage") {
                return FakeHttpClient::reply(200, {{"used", used}, {"available", available}});
            }
            return feed(request);
        };
    }

    void answerFeed(const nlohmann::json& feed) {
        const auto rest = answer;
        answer = [feed, rest](const RecordedRequest& request) {
            if (request.path() == "/mac/version.json") return FakeHttpClient::reply(200, feed);
            return rest(request);
        };
    }
};

// Waits (at most 10 s) for a condition that the event loop brings about.
template <class Condition>
bool eventually(Condition condition) {
    return QTest::qWaitFor(condition, 10'000);
}

// The text of the shown label that tests from outside find by its description
// (or of the circle that shows the account's initial); empty when none shows.
inline QString shownText(const QWidget& root, const QString& description) {
    for (auto* label : root.findChildren<QLabel*>()) {
        if (label->accessibleDescription() == description && label->isVisibleTo(&root)) return label->text();
    }
    for (auto* widget : root.findChildren<QWidget*>()) {
        if (widget->accessibleDescription() == description && widget->isVisibleTo(&root)) return widget->accessibleName();
    }
    return {};
}

}  // namespace kestrum::testing
