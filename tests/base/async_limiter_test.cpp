/*
 * Checks that AsyncLimiter serves blocked threads in order of arrival and passes a released slot
 * straight to a waiter. The main thread takes the slots first, so that other threads block in
 * acquire(), and uses awaitWaiters() to see them queued before it goes on. That makes the order of
 * arrival certain. The available count then shows whether a slot was lost or gained.
 */
#include "base/async_limiter.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kestrum {
namespace {

using namespace std::chrono_literals;

// Waits (bounded) until the limiter has `count` waiters queued.
void awaitWaiters(const AsyncLimiter& limiter, std::size_t count) {
    // Polls up to 5000 times with 1 ms sleeps, so a waiter that does not queue ends in a failed
    // assertion and not in a hang.
    for (int i = 0; i < 5000 && limiter.waiting() < count; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(limiter.waiting(), count);
}

TEST(AsyncLimiter, HandsSlotsToWaitersInOrder) {
    AsyncLimiter limiter(1);
    limiter.acquire();
    std::mutex mutex;
    std::vector<int> order;
    std::jthread second([&] {
        limiter.acquire();
        std::lock_guard lock(mutex);
        order.push_back(2);
    });
    awaitWaiters(limiter, 1);
    std::jthread third([&] {
        limiter.acquire();
        std::lock_guard lock(mutex);
        order.push_back(3);
    });
    awaitWaiters(limiter, 2);

    limiter.release();
    second.join();
    // Read without the mutex: second has been joined, and third stays blocked until the next
    // release.
    EXPECT_EQ(order, std::vector<int>{2});
    // A slot is not tied to its thread: second ended without releasing, so the main thread gives
    // the slot back for it.
    EXPECT_EQ(limiter.available(), 0);
    limiter.release();
    third.join();
    EXPECT_EQ(order, (std::vector<int>{2, 3}));
    limiter.release();
    EXPECT_EQ(limiter.available(), 1);
}

TEST(AsyncLimiter, ReleaseWithWaiterKeepsSlotFromNewcomers) {
    AsyncLimiter limiter(2);
    limiter.acquire();
    limiter.acquire();
    std::atomic<bool> got{false};
    std::jthread waiter([&] {
        limiter.acquire();
        got = true;
    });
    awaitWaiters(limiter, 1);
    limiter.release();
    // Holds whether or not the waiter has woken yet, since the slot is handed over without being
    // counted as free.
    EXPECT_EQ(limiter.available(), 0);
    waiter.join();
    EXPECT_TRUE(got);
}

// Many threads queue one at a time; slots must come back in exactly that order.
TEST(AsyncLimiter, StrictlyFirstComeFirstServedUnderManyThreads) {
    constexpr int kThreads = 64;
    AsyncLimiter limiter(1);
    limiter.acquire();
    std::mutex mutex;
    std::vector<int> served;
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            limiter.acquire();
            {
                std::lock_guard lock(mutex);
                served.push_back(i);
            }
            limiter.release();
        });
        // Thread i must be queued before thread i + 1 starts, or the expected order would be left
        // to the scheduler.
        awaitWaiters(limiter, static_cast<std::size_t>(i + 1));
    }
    // Newcomers that barge in while hand-offs run must not overtake the queue.
    std::atomic<int> lateServed{0};
    std::vector<std::jthread> late;
    // This one release starts a chain in which each served thread records its index, then releases
    // to the next.
    limiter.release();
    for (int i = 0; i < 16; ++i) {
        late.emplace_back([&] {
            LimiterSlot slot(limiter);
            ++lateServed;
        });
    }
    // Destroying a jthread joins it, so the results can be read after both clears.
    threads.clear();
    late.clear();
    std::vector<int> expected(kThreads);
    for (int i = 0; i < kThreads; ++i) expected[i] = i;
    EXPECT_EQ(served, expected);
    EXPECT_EQ(lateServed, 16);
    EXPECT_EQ(limiter.available(), 1);
}

}  // namespace
}  // namespace kestrum
