#include "app/app_delegate.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/manual_executor.h"
#include "platform/system/app_paths.h"
#include "queue/background_uploader.h"
#include "queue/queue_store.h"
#include "support/fake_credential_store.h"
#include "support/queue_home.h"
#include "support/wait_for_posts.h"

namespace kestrum {
namespace {

using namespace std::chrono_literals;
using Mode = AppDelegate::Mode;
using Policy = AppDelegate::ActivationPolicy;

// The windows and the event loop, as the delegate sees them.
struct FakeShell : AppDelegate::Shell {
    bool visible = false;
    int shows = 0;
    int closes = 0;
    int quits = 0;
    std::vector<Policy> policies;
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timers;

    bool hasVisibleMainWindow() const override { return visible; }
    void showMainWindow() override {
        ++shows;
        visible = true;
    }
    void closeMainWindows() override {
        if (visible) ++closes;
        visible = false;
    }
    void setActivationPolicy(Policy policy) override { policies.push_back(policy); }
    void after(std::chrono::milliseconds delay, std::function<void()> work) override {
        timers.emplace_back(delay, std::move(work));
    }
    void quit() override { ++quits; }

    // Runs the timers due by `time` (from when they were set), earliest first, once.
    void runTimersUntil(std::chrono::milliseconds time) {
        std::stable_sort(timers.begin(), timers.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        while (!timers.empty() && timers.front().first <= time) {
            auto work = std::move(timers.front().second);
            timers.erase(timers.begin());
            work();
        }
    }
};

// A pipeline that holds each run until it is stopped (or, with `ignoreStop`,
// until released).
struct HoldingPipeline {
    std::mutex mutex;
    std::condition_variable_any changed;
    bool holding = false;
    bool released = false;
    bool ignoreStop = false;

    BackgroundUploader::Pipeline function() {
        return [this](UploadItemStream&, const UploadContext&, UploadObserver&, std::stop_token stop) {
            std::unique_lock lock(mutex);
            holding = true;
            changed.notify_all();
            if (ignoreStop) {
                changed.wait(lock, [&] { return released; });
            } else {
                changed.wait(lock, stop, [&] { return released; });
            }
            holding = false;
        };
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

class AppDelegateTest : public ::testing::Test {
protected:
    AppDelegateTest() {
        settings.setCredential("demo-key", settings.serverURL());
        settings.setUploadBackend(UploadBackend{"kestrum-s3", "s3", true}, settings.serverURL());
        runner.pipeline = pipeline.function();
        runner.postNotification = [](const std::string&, const std::string&) {};
    }
    ~AppDelegateTest() override {
        pipeline.release();
        delegate.reset();
    }

    AppDelegate& make(std::vector<std::string> arguments) {
        delegate = std::make_unique<AppDelegate>(arguments, shell, main, runner);
        delegate->listensForSignals = false;
        delegate->checkFolderAccess = [this] { ++checks; };
        return *delegate;
    }

    // Runs the main executor until `done` holds, the runner's reading of the queue is
    // done and nothing more is posted.
    bool settle(const std::function<bool()>& done = {}) {
        return testing::settle(main, [&] { return !runner.queueWorkPending() && (!done || done()); });
    }
    // Moves the runner's clock past its idle timer (its deadline is fixed when it is
    // set) and waits for the timer's step to run.
    void passIdleTime() {
        settle();
        clock.advance(6s);
        settle([&] {
            const auto due = runner.idleDeadline();
            return !due || *due > clock.now();
        });
    }
    void writeMarker(std::chrono::seconds age) {
        QueueStore::writeLaunchMarker();
        std::filesystem::last_write_time(*QueueStore::launchMarkerURL(),
                                         std::filesystem::file_time_type::clock::now() - age);
    }
    bool markerExists() { return std::filesystem::exists(*QueueStore::launchMarkerURL()); }

    testing::QueueHome home;
    std::shared_ptr<testing::FakeCredentialStore> credentials = std::make_shared<testing::FakeCredentialStore>();
    SettingsStore settings{SettingsFile(*AppPaths::configHome() / "kestrum-uploader/settings.json"), credentials};
    ManualExecutor main;
    ManualClock clock;
    HoldingPipeline pipeline;
    BackgroundUploader runner{settings, main, clock};
    FakeShell shell;
    std::atomic<int> checks = 0;  // counted on the check's thread
    std::unique_ptr<AppDelegate> delegate;
};

TEST_F(AppDelegateTest, TheLaunchModeComesFromTheSwitchesOrAYoungMarker) {
    struct Case {
        std::vector<std::string> arguments;
        std::optional<std::chrono::seconds> markerAge;  // none: no marker; negative: in the future
        Mode mode;
        bool markerLeft;
    };
    const Case cases[] = {
        {{"kestrum-uploader"}, std::nullopt, Mode::foreground, false},
        {{"kestrum-uploader"}, 10s, Mode::background, false},
        {{"kestrum-uploader"}, 61s, Mode::foreground, false},  // too old, and still deleted
        {{"kestrum-uploader"}, -30s, Mode::background, false},  // dated in the future: young
        {{"kestrum-uploader", "--background"}, 10s, Mode::background, true},
        {{"kestrum-uploader", "--check-folder-access"}, 10s, Mode::folderAccessCheck, true},
        {{"kestrum-uploader", "--background=1"}, std::nullopt, Mode::foreground, false},
        {{"--background"}, std::nullopt, Mode::background, false},  // the program path counts too
    };
    for (const auto& c : cases) {
        std::filesystem::remove(*QueueStore::launchMarkerURL());
        if (c.markerAge) writeMarker(*c.markerAge);
        const auto& made = make(c.arguments);
        EXPECT_EQ(made.mode(), c.mode) << c.arguments.back();
        EXPECT_EQ(made.windowWanted(), c.mode == Mode::foreground) << c.arguments.back();
        EXPECT_EQ(markerExists(), c.markerLeft) << c.arguments.back();
    }
}

TEST_F(AppDelegateTest, AForegroundLaunchShowsTheWindowAndQuitsWhenItClosesIdle) {
    make({"kestrum-uploader"}).start();
    settle();
    EXPECT_EQ(shell.shows, 1);
    EXPECT_TRUE(shell.policies.empty()) << "a foreground launch keeps the policy";
    EXPECT_TRUE(shell.timers.empty()) << "no closing schedule";

    // The queue empties with the window open: no quit.
    passIdleTime();
    EXPECT_EQ(shell.quits, 0);

    // Pending originals do not keep it: closing the last window quits at once.
    runner.addPendingTrash({OriginalFile{"/tmp/x.jpg", 1, std::nullopt}}, false);
    shell.visible = false;
    delegate->mainWindowClosed();
    EXPECT_EQ(shell.quits, 1);
}

TEST_F(AppDelegateTest, ABackgroundLaunchClosesTheWindowUnlessTheUserAsksForIt) {
    make({"kestrum-uploader", "--background"}).start();
    EXPECT_EQ(shell.policies, std::vector<Policy>{Policy::accessory});
    std::vector<std::chrono::milliseconds> delays;
    for (const auto& [delay, work] : shell.timers) delays.push_back(delay);
    EXPECT_EQ(delays, (std::vector<std::chrono::milliseconds>{0ms, 50ms, 150ms, 300ms, 600ms, 1000ms, 2000ms}));
    EXPECT_EQ(shell.shows, 0);

    shell.visible = true;  // the window system opened one anyway
    shell.runTimersUntil(150ms);
    EXPECT_EQ(shell.closes, 1);

    // The user opens the application again within the two seconds: the window stays.
    delegate->reopen();
    EXPECT_TRUE(delegate->windowWanted());
    EXPECT_EQ(shell.policies.back(), Policy::regular);
    shell.runTimersUntil(2000ms);
    EXPECT_TRUE(shell.visible);
    EXPECT_EQ(shell.closes, 1);
}

TEST_F(AppDelegateTest, ABackgroundLaunchWithNothingToDoQuitsAfterTheIdlePeriod) {
    make({"kestrum-uploader", "--background"}).start();
    settle();
    EXPECT_EQ(shell.quits, 0);
    passIdleTime();
    EXPECT_EQ(shell.quits, 1);
}

TEST_F(AppDelegateTest, ClosingTheWindowWhileJobsWaitMakesAnAccessoryThatKeepsRunning) {
    auto job = home.makeJob(1, false);
    job.needsAttention = true;  // waits for the user: no run, but the queue is not empty
    QueueStore::save(job);
    make({"kestrum-uploader"}).start();
    settle();
    shell.visible = false;
    delegate->mainWindowClosed();
    settle();
    EXPECT_EQ(shell.quits, 0);
    EXPECT_EQ(shell.policies, std::vector<Policy>{Policy::accessory});
    passIdleTime();
    EXPECT_EQ(shell.quits, 0) << "a job is still queued";

    // Open from the tray: regular again, the window shows.
    delegate->openWindow();
    EXPECT_EQ(shell.policies.back(), Policy::regular);
    EXPECT_TRUE(shell.visible);
}

TEST_F(AppDelegateTest, TheFolderAccessCheckRunsAndQuitsWithoutTheQueue) {
    const auto job = home.makeJob(1, false);
    QueueStore::save(job);
    make({"kestrum-uploader", "--check-folder-access"}).start();
    EXPECT_EQ(shell.policies, std::vector<Policy>{Policy::accessory});
    ASSERT_TRUE(settle([&] { return shell.quits == 1; }));
    EXPECT_EQ(checks.load(), 1);
    EXPECT_FALSE(runner.isRunning());
    EXPECT_TRUE(runner.jobs().empty()) << "the queue was never loaded";
    EXPECT_EQ(shell.shows, 0);
}

// With both switches the launch is a background one that runs the check too, and
// keeps running for the queue.
TEST_F(AppDelegateTest, TheFolderAccessCheckAlsoRunsInABackgroundLaunch) {
    QueueStore::save(home.makeJob(1, false));
    auto& made = make({"kestrum-uploader", "--check-folder-access", "--background"});
    EXPECT_EQ(made.mode(), Mode::background);
    made.start();
    EXPECT_EQ(shell.policies, std::vector<Policy>{Policy::accessory});
    EXPECT_TRUE(settle([&] { return checks.load() == 1 && pipeline.holding; }));
    EXPECT_TRUE(runner.isRunning()) << "the queue runs as at any background launch";
    EXPECT_EQ(shell.quits, 0) << "the check does not end this launch";
    EXPECT_EQ(shell.shows, 0);
}

TEST_F(AppDelegateTest, LaterLaunchesRefreshReopenOrCheck) {
    make({"kestrum-uploader", "--background"}).start();
    settle();
    const auto job = home.makeJob(1, false);
    QueueStore::save(job);
    delegate->handleLaunch({"kestrum-uploader", "--background"});
    EXPECT_TRUE(settle([&] { return pipeline.holding; }));
    EXPECT_TRUE(runner.isRunning()) << "the handed-over launch refreshed the queue";
    EXPECT_EQ(shell.shows, 0);

    delegate->handleLaunch({"kestrum-uploader", "--check-folder-access"});
    EXPECT_TRUE(settle([&] { return checks == 1; }));
    EXPECT_EQ(shell.quits, 0) << "a requested check keeps the application running";

    delegate->handleLaunch({"/usr/bin/kestrum-uploader"});
    EXPECT_EQ(shell.shows, 1);
    EXPECT_TRUE(delegate->windowWanted());
}

// Quit during an upload stops the run like Pause, so the job is saved with what is
// left, and quits once the run has ended.
TEST_F(AppDelegateTest, QuitDuringAnUploadStopsTheRunFirst) {
    const auto job = home.makeJob(2, false);
    QueueStore::save(job);
    make({"kestrum-uploader", "--background"}).start();
    ASSERT_TRUE(settle([&] { return pipeline.holding; }));

    delegate->terminate();
    EXPECT_EQ(shell.quits, 0) << "not before the run has stopped";
    ASSERT_TRUE(settle([&] { return shell.quits == 1; }));
    EXPECT_FALSE(runner.isRunning());
    const auto left = QueueStore::loadAll();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].files.size(), 2u);
    EXPECT_FALSE(left[0].needsAttention) << "resumed by the next launch";
    delegate->terminate();
    settle();
    EXPECT_EQ(shell.quits, 1) << "once";
}

TEST_F(AppDelegateTest, QuitWaitsForTheRunOnlyWithinItsBound) {
    pipeline.ignoreStop = true;
    QueueStore::save(home.makeJob(1, false));
    make({"kestrum-uploader", "--background"}).start();
    ASSERT_TRUE(settle([&] { return pipeline.holding; }));
    shell.timers.clear();  // the closing schedule

    delegate->terminate();
    settle();
    EXPECT_EQ(shell.quits, 0);
    ASSERT_EQ(shell.timers.size(), 1u);
    EXPECT_EQ(shell.timers[0].first, std::chrono::milliseconds(AppDelegate::quitBound));
    shell.runTimersUntil(AppDelegate::quitBound);
    EXPECT_EQ(shell.quits, 1);
    pipeline.release();
    settle([&] { return !runner.isRunning(); });
    EXPECT_EQ(shell.quits, 1);
}

}  // namespace
}  // namespace kestrum
