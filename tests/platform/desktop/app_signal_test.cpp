/*
 * Exercises app signals over a private session bus, sent both by gdbus and by AppSignal::post in
 * this process. A matching signal becomes a post on a manual executor, and the callback runs only
 * when the test drains it. So each test waits for the posts first, then drains, then looks at what
 * was received. The last test has no bus to reach and checks the error instead.
 */
#include "platform/desktop/app_signal.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/manual_executor.h"
#include "platform/desktop/app_signal_observer.h"
#include "platform/desktop/bus_error.h"
#include "support/private_bus.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"
#include "support/thrown_by.h"
#include "support/wait_for_posts.h"

namespace kestrum {
namespace {

using namespace std::chrono_literals;
using testing::waitForPosts;

// Returns the tool's exit status, 0 when the signal was sent. The single quotes make the name a
// string literal in gdbus's value syntax, so a name holding a single quote would not pass as
// written.
int emit(const std::string& path, const std::string& signal, const std::string& name) {
    return testing::runTool({"gdbus", "emit", "--session", "--object-path", path, "--signal", signal, "'" + name + "'"})
        .status;
}

class AppSignals : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(bus.ready()); }

    testing::PrivateBus bus;
    ManualExecutor main;
    std::vector<std::string> received;
};

TEST_F(AppSignals, AnOutsideToolReachesTheObserverOnTheMainExecutor) {
    AppSignalObserver observer(main, [this](const std::string& name) { received.push_back(name); });
    // Another object or member is not ours; then ours, sent by gdbus as a user would.
    ASSERT_EQ(emit("/com/kestrums/other", "com.kestrums.uploader.Notify", "wrong path"), 0);
    ASSERT_EQ(emit("/com/kestrums/uploader", "com.kestrums.uploader.Other", "wrong member"), 0);
    ASSERT_EQ(emit("/com/kestrums/uploader", "com.kestrums.uploader.Notify", "com.kestrums.uploader.queue-changed"), 0);
    ASSERT_TRUE(waitForPosts(main, 1));
    EXPECT_TRUE(received.empty());  // nothing runs before the main executor does
    main.drain();
    // Comparing the whole list, not just its last entry, also checks that neither of the two
    // foreign signals was delivered.
    EXPECT_EQ(received, std::vector<std::string>{"com.kestrums.uploader.queue-changed"});

    // Each signal is one delivery, also when sent from this process.
    AppSignal::post("com.kestrums.uploader.retry-trash");
    AppSignal::post("com.kestrums.uploader.retry-trash");
    ASSERT_TRUE(waitForPosts(main, 2));
    main.drain();
    // One name from gdbus plus two equal ones from this process make 3, so repeats are not merged.
    EXPECT_EQ(received.size(), 3u);
}

TEST_F(AppSignals, DeliveriesLeftWhenTheObserverEndsDoNothing) {
    {
        AppSignalObserver observer(main, [this](const std::string& name) { received.push_back(name); });
        AppSignal::post("com.kestrums.uploader.queue-changed");
        // The delivery must already be queued when the observer's scope ends; without this wait
        // the drain below could find nothing to run and the test would pass emptily.
        ASSERT_TRUE(waitForPosts(main, 1));
    }
    main.drain();
    EXPECT_TRUE(received.empty());
}

TEST(AppSignalsWithoutBus, PostAndObserveFailWithAClearError) {
    testing::TempDir dir;
    // The address names a socket inside a fresh temporary folder where nothing listens, so
    // connecting fails whatever bus the caller's session has.
    testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
    ManualExecutor main;
    EXPECT_EQ(testing::thrownBy<BusError>([] { AppSignal::post("x"); }).code(), BusErrorCode::noBus);
    const auto error = testing::thrownBy<BusError>([&] { AppSignalObserver observer(main, [](const std::string&) {}); });
    EXPECT_EQ(error.code(), BusErrorCode::noBus);
    EXPECT_NE(error.description().find("No session bus"), std::string::npos);
}

}  // namespace
}  // namespace kestrum
