/*
 * Tests the threading helpers: linked stop sources, a task group of limited width, a set of reaped
 * threads, and a clock and executor driven by hand. Stop requests travel down from a parent to its
 * children, and results or errors come back through TaskGroup::next(). Where real threads take
 * part, the tests wait on atomics or counters before the next step, since the outcome depends on
 * that order.
 */
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "base/cancellation.h"
#include "base/clock.h"
#include "base/manual_executor.h"
#include "base/task_group.h"
#include "base/thread_set.h"

namespace kestrum {
namespace {

using namespace std::chrono_literals;

TEST(LinkedStopSource, ParentStopReachesChildButNotTheReverse) {
    std::stop_source parent;
    LinkedStopSource child(parent.get_token());
    LinkedStopSource grandchild(child.token());
    grandchild.requestStop();
    EXPECT_FALSE(child.stopRequested());
    LinkedStopSource sibling(child.token());
    parent.request_stop();
    EXPECT_TRUE(child.stopRequested());
    EXPECT_TRUE(sibling.stopRequested());
    // A source linked after the parent has stopped must start out stopped.
    LinkedStopSource late(parent.get_token());
    EXPECT_TRUE(late.stopRequested());
}

TEST(TaskGroup, RunsAtMostWidthAtOnceAndCollectsAll) {
    std::atomic<int> running{0};
    std::atomic<int> peak{0};
    TaskGroup<int> group(3, {});
    for (int i = 0; i < 12; ++i) {
        group.spawn([&, i](std::stop_token) {
            const int now = ++running;
            int seen = peak.load();
            // Raises peak to now without a lock. A failed exchange reloads seen, so the loop ends
            // once peak is stored or another task has set it at least as high.
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(2ms);
            --running;
            return i;
        });
    }
    int sum = 0;
    int count = 0;
    // An empty result means that nothing is left to collect; the values 0 to 11 add up to 66.
    while (auto value = group.next()) {
        sum += *value;
        ++count;
    }
    EXPECT_EQ(count, 12);
    EXPECT_EQ(sum, 66);
    EXPECT_LE(peak.load(), 3);
}

TEST(TaskGroup, ChildErrorsReachTheOwnerAndCancellationReachesChildren) {
    std::stop_source run;
    TaskGroup<int> group(2, run.get_token());
    group.spawn([](std::stop_token) -> int { throw std::runtime_error("boom"); });
    // The error surfaces in next(), not in spawn(), and the group still takes work afterwards.
    EXPECT_THROW(group.next(), std::runtime_error);

    std::atomic<bool> sawStop{false};
    group.spawn([&](std::stop_token stop) {
        // sleepFor() returns false when stopped early, so sawStop turns true only if the run's
        // stop reaches the child. Its value 1 is still delivered.
        sawStop = !sleepFor(10s, stop);
        return 1;
    });
    run.request_stop();
    EXPECT_EQ(group.next(), 1);
    EXPECT_TRUE(sawStop);
    EXPECT_EQ(group.next(), std::nullopt);
}

TEST(TaskGroup, DestroyingEarlyCancelsAndJoins) {
    std::atomic<int> finished{0};
    {
        TaskGroup<int> group(4, {});
        for (int i = 0; i < 4; ++i) {
            group.spawn([&](std::stop_token stop) {
                sleepFor(30s, stop);
                ++finished;
                return 0;
            });
        }
    }
    // Destruction has to stop the 30 s sleeps and join the tasks; without the join, the count
    // could be read before all four had ended.
    EXPECT_EQ(finished, 4);
}

// Ended threads are joined as new ones start, so a long-lived owner does not pile
// them up; joinAll() waits for the ones still running.
TEST(ThreadSet, ReapsEndedThreadsAndJoinsTheRest) {
    ThreadSet threads;
    std::atomic<int> done = 0;
    std::atomic<bool> release = false;
    threads.start([&] {
        while (!release) std::this_thread::yield();
        ++done;
    });
    for (int i = 0; i < 5; ++i) threads.start([&] { ++done; });
    // Each start joins what has ended by then: only the held thread and the
    // newest one stay.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Only a new start joins ended threads, so waiting alone would not bring the size down; each
    // round starts one more.
    while (threads.size() > 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        threads.start([&] { ++done; });
    }
    EXPECT_LE(threads.size(), 2u);
    release = true;
    threads.joinAll();
    EXPECT_GE(done, 6);
    EXPECT_EQ(threads.size(), 0u);
}

TEST(ManualClock, SleepsWakeOnAdvanceOrStop) {
    ManualClock clock;
    std::stop_source stop;
    std::atomic<int> result{-1};
    std::jthread sleeper([&] { result = clock.sleepFor(5s, stop.get_token()) ? 1 : 0; });
    while (clock.sleepersWaiting() == 0) std::this_thread::sleep_for(1ms);
    // The sleeper must already be waiting, or its 5 s would count from the advanced time. 4 s
    // leave it asleep; the further 1 s below completes the 5.
    clock.advance(4s);
    // Real time, in which a sleeper woken too early could still change the result from -1.
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(result, -1);
    clock.advance(1s);
    sleeper.join();
    EXPECT_EQ(result, 1);

    std::jthread cancelled([&] { result = clock.sleepFor(5s, stop.get_token()) ? 1 : 0; });
    while (clock.sleepersWaiting() == 0) std::this_thread::sleep_for(1ms);
    stop.request_stop();
    cancelled.join();
    EXPECT_EQ(result, 0);
}

TEST(ManualClock, AutoAdvanceRecordsSleeps) {
    // With auto-advance a sleep moves the clock itself, so 2 s and 4 s pass with no second thread
    // to advance it.
    ManualClock clock(true);
    const auto start = clock.now();
    EXPECT_TRUE(clock.sleepFor(2s, {}));
    EXPECT_TRUE(clock.sleepFor(4s, {}));
    EXPECT_EQ(clock.now() - start, 6s);
    EXPECT_EQ(clock.sleeps(), (std::vector<Clock::Duration>{2s, 4s}));
}

TEST(ManualExecutor, RunsPostedWorkInOrderWhenDrained) {
    ManualExecutor executor;
    std::vector<int> seen;
    executor.post([&] {
        seen.push_back(1);
        // Posted while draining, this goes behind the 2 already queued, yet the same drain() runs
        // it and counts it: 3 in all.
        executor.post([&] { seen.push_back(3); });
    });
    executor.post([&] { seen.push_back(2); });
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(executor.drain(), 3u);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace kestrum
