// SIGINT and SIGTERM become a stop request; the process ends by the signal only
// when asked twice or when the clean-up takes longer than the grace period.
#include "platform/system/signal_stop_bridge.h"

#include <csignal>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace kestrum {
namespace {

using namespace std::chrono_literals;

// Waits (30 s at most) until the token is stopped.
bool stoppedSoon(std::stop_token token) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    return cv.wait_for(lock, token, 30s, [] { return false; }) || token.stop_requested();
}

void (*currentHandler(int number))(int) {
    struct sigaction action {};
    sigaction(number, nullptr, &action);
    return action.sa_handler;
}

TEST(SignalStopBridge, TheFirstSignalRequestsTheStop) {
    for (const int number : {SIGINT, SIGTERM}) {
        const auto before = currentHandler(number);
        std::stop_source stop;
        std::vector<int> notices;
        {
            SignalStopBridge bridge(stop, 60s, [&](int signal) { notices.push_back(signal); });
            EXPECT_EQ(bridge.signal(), 0);
            EXPECT_EQ(bridge.exitStatus(3), 3);
            ASSERT_EQ(std::raise(number), 0);
            EXPECT_TRUE(stoppedSoon(stop.get_token()));
            EXPECT_EQ(bridge.signal(), number);
            EXPECT_EQ(bridge.exitStatus(0), 128 + number);
            EXPECT_THROW(SignalStopBridge(std::stop_source{}), std::logic_error) << "one bridge at a time";
        }
        EXPECT_EQ(notices, std::vector<int>{number});
        EXPECT_EQ(currentHandler(number), before) << "the replaced handler is back";
    }
}

// Death tests fork: the "threadsafe" style starts the child afresh.
TEST(SignalStopBridgeDeathTest, ACleanUpThatTakesTooLongEndsByTheSignal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::stop_source stop;
            SignalStopBridge bridge(stop, 200ms);
            std::raise(SIGTERM);
            std::this_thread::sleep_for(60s);  // an owner that never finishes
        },
        ::testing::KilledBySignal(SIGTERM), "Stopping took too long");
}

TEST(SignalStopBridgeDeathTest, ASecondSignalEndsAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::stop_source stop;
            SignalStopBridge bridge(stop, 60s);
            std::raise(SIGINT);
            if (stoppedSoon(stop.get_token())) std::raise(SIGINT);
            std::this_thread::sleep_for(50s);
        },
        ::testing::KilledBySignal(SIGINT), "");
}

}  // namespace
}  // namespace kestrum
