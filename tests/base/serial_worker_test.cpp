#include "base/serial_worker.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/manual_executor.h"

namespace kestrum {
namespace {

// Drains the executor until every item's step ran (bounded).
bool drainSteps(ManualExecutor& main, const SerialWorker& worker) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (worker.pending() > 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        main.drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Items run one at a time in the order given, away from the main thread; each one's
// step runs on the main executor, in the same order, and counts as pending until then.
TEST(SerialWorker, ItemsRunInOrderAndReportOnTheMainExecutor) {
    ManualExecutor main;
    SerialWorker worker(main);
    const auto mainThread = std::this_thread::get_id();
    std::mutex mutex;
    std::vector<int> ran;
    std::vector<int> reported;
    bool offMain = true;
    for (int i = 0; i < 5; ++i) {
        worker.post([&, i]() -> std::function<void()> {
            {
                std::lock_guard lock(mutex);
                ran.push_back(i);
                offMain = offMain && std::this_thread::get_id() != mainThread;
            }
            if (i == 2) return {};  // nothing to report
            return [&, i] { reported.push_back(i); };
        });
    }
    EXPECT_EQ(worker.pending(), 5u);
    ASSERT_TRUE(drainSteps(main, worker));
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(offMain);
    EXPECT_EQ(reported, (std::vector<int>{0, 1, 3, 4}));
}

// Gone, it waits for the item that runs and drops the rest: no step reaches the
// main executor's work afterwards.
TEST(SerialWorker, DestroyedItDropsWhatHasNotRun) {
    ManualExecutor main;
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    bool release = false;
    int ran = 0;
    int reported = 0;
    {
        SerialWorker worker(main);
        for (int i = 0; i < 3; ++i) {
            worker.post([&]() -> std::function<void()> {
                std::unique_lock lock(mutex);
                ++ran;
                started = true;
                changed.notify_all();
                changed.wait(lock, [&] { return release; });
                return [&] { ++reported; };
            });
        }
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return started; });
        release = true;
        changed.notify_all();
    }
    // Joined: the item that ran has ended, and its step never runs.
    main.drain();
    EXPECT_GE(ran, 1);
    EXPECT_EQ(reported, 0);
}

}  // namespace
}  // namespace kestrum
