#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/manual_executor.h"
#include "core/settings_store.h"
#include "share/share_model.h"
#include "share/share_roads.h"
#include "support/fake_credential_store.h"
#include "support/fake_http_client.h"
#include "support/share_model_access.h"
#include "support/temp_dir.h"
#include "support/wait_for_posts.h"

namespace kestrum::testing {

// Records which road Upload or Retry took, with what; moves the phase as a road would.
class RecordingShareRoads final : public ShareRoads {
public:
    void handOff(ShareModel& model, const UploadRequest& request) override {
        taken.push_back({"hand-off", request, {}});
        setPhase(model, ShareModel::Phase::handingOff);
        markItemStreamTaken(model);
    }
    void uploadHere(ShareModel& model, const UploadRequest& request) override {
        taken.push_back({"here", request, {}});
        setPhase(model, ShareModel::Phase::uploading);
        markItemStreamTaken(model);
        run = uploadStop(model);
    }
    void retryHere(ShareModel& model, const UploadRequest& request,
                   std::shared_ptr<AsyncStream<UploadItem>> items) override {
        std::vector<std::string> names;
        while (auto item = items->next()) names.push_back(item->name);
        taken.push_back({"retry", request, names});
        setPhase(model, ShareModel::Phase::uploading);
    }

    struct Taken {
        std::string road;
        UploadRequest request;
        std::vector<std::string> retried;  // the names a retry read from its stream
    };
    std::vector<Taken> taken;
    std::stop_token run;
};

// A share model on fakes: items load by name (a name that begins with "fail" fails,
// one that begins with "wait" waits for openGate(); sizes as set, else 1 MB each),
// the service lists `folders`, the main thread is a
// manual executor and the clock a manual one (a size estimate waits until the test
// moves it).
struct ShareFixture {
    static constexpr const char* server = "https://drive.example.org";

    TempDir dir;
    std::shared_ptr<FakeCredentialStore> keyring = std::make_shared<FakeCredentialStore>();
    SettingsStore settings{SettingsFile(dir / "settings.json"), keyring};
    ManualExecutor main;
    ManualClock clock;
    std::map<std::string, std::int64_t> sizes;
    nlohmann::json folders = nlohmann::json::array({{{"id", 1}, {"name", "Photos"}},
                                                    {{"id", 2}, {"name", "Documents"}},
                                                    {{"id", 3}, {"name", "Holidays"}, {"parent_id", 1}}});
    // The listing's answer: the folders, or this status with the service's message.
    std::atomic<long> listingStatus{200};
    std::shared_ptr<FakeHttpClient> http = std::make_shared<FakeHttpClient>([this](const RecordedRequest& r, auto) {
        if (r.path() == "/api/v1/drive/workspace-folders") {
            if (listingStatus != 200) return FakeHttpClient::reply(listingStatus, {{"message", "Unauthenticated."}});
            return FakeHttpClient::reply(200, {{"folders", folders}});
        }
        if (r.path() == "/api/v1/user/space-usage") return FakeHttpClient::reply(200, {{"used", 1}});
        return FakeHttpClient::text(404, "");
    });
    RecordingShareRoads roads;
    std::promise<void> gate;
    std::shared_future<void> gateOpened = gate.get_future().share();
    std::unique_ptr<ShareModel> model;
    int finishes = 0;
    int cancels = 0;

    explicit ShareFixture(bool signedIn = true) {
        settings.setText(SettingsKey::serverURL, server);
        if (signedIn) settings.setCredential("demo-key", server);
        ShareServices services;
        services.clock = &clock;
        services.session = http;
        services.workRoot = dir / "work";
        services.loadItem = [this](const ItemProvider& provider) { return load(provider.name()); };
        services.today = [] { return std::chrono::year{2026} / std::chrono::March / 5; };
        services.cleanQueue = [] {};  // the queue of whoever runs the tests stays untouched
        services.convertPhotoSample = [](const UploadItem& photo, const ImageOptions&,
                                         const std::filesystem::path&) -> std::optional<UploadItem> { return photo; };
        model = std::make_unique<ShareModel>(settings, main, std::move(services));
        model->setRoads(&roads);
        model->setOnFinish([this] { ++finishes; });
        model->setOnCancel([this] { ++cancels; });
    }

    ~ShareFixture() { openGate(); }

    void openGate() {
        if (gateOpened.wait_for(std::chrono::seconds(0)) != std::future_status::ready) gate.set_value();
    }

    UploadItem load(const std::string& name) const {
        if (name.starts_with("wait")) gateOpened.wait();
        if (name.starts_with("fail")) throw std::runtime_error("Couldn't read " + name + ".");
        UploadItem item;
        item.id = Uuid::make();
        item.name = name;
        item.fileURL = "/shared/" + name;
        item.sourceURL = item.fileURL;
        const auto size = sizes.find(name);
        item.size = size == sizes.end() ? 1'000'000 : size->second;
        return item;
    }

    // Runs posted work until the condition holds (worker threads post as they end).
    void drainUntil(const std::function<bool()>& condition) { testing::drainUntil(main, condition); }

    // Lets the reads of the credential (on workers, as Upload and Retry start) come back.
    void waitForCredential() { drainUntil([&] { return !model->readingCredential(); }); }

    // Starts a share of these names and lets every item load and the folders arrive.
    void startLoaded(const std::vector<std::string>& names) {
        std::vector<std::string> arguments;
        for (const auto& name : names) arguments.push_back("/shared/" + name);
        model->start(arguments);
        drainUntil([&] {
            return model->loadedCount() == static_cast<std::int64_t>(names.size()) && !model->foldersLoading();
        });
    }

    // Lets the size estimate's wait pass, once it waits.
    void passEstimateDelay() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (clock.sleepersWaiting() == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(clock.sleepersWaiting(), 1u);
        clock.advance(ShareModel::estimateDelay);
    }

    // Puts the model into a phase with a run's progress and results.
    void show(ShareModel::Phase phase, const ShareModelTestAccess::Run& run = {}) {
        ShareModelTestAccess::setRun(*model, phase, run);
    }
};

}  // namespace kestrum::testing
