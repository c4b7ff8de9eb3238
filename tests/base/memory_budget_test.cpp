/*
 * Exercises a byte budget whose reservations give their bytes back when they end. The tests with
 * threads queue waiters one at a time, using awaitWaiters to fix their order before the next step.
 * They then show that a waiter is served in turn, even when a later, smaller one would fit, and
 * that a cancelled waiter stops blocking the queue.
 */
#include "base/memory_budget.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "base/cancelled_error.h"

namespace kestrum {
namespace {

using namespace std::chrono_literals;

// Waits (bounded) until the budget has `count` waiters queued.
void awaitWaiters(const MemoryBudget& budget, std::size_t count) {
    for (int i = 0; i < 5000 && budget.waiting() != count; ++i) std::this_thread::sleep_for(1ms);
    // A failed ASSERT returns only from this helper; the calling test goes on.
    ASSERT_EQ(budget.waiting(), count);
}

TEST(MemoryBudget, ReservationsGiveTheirBytesBack) {
    MemoryBudget budget(100);
    {
        const auto first = budget.reserve(60);
        const auto second = budget.reserve(40);
        EXPECT_EQ(budget.available(), 0);
        EXPECT_EQ(first.bytes() + second.bytes(), 100);
    }
    EXPECT_EQ(budget.available(), 100);
    // More than the whole budget takes all of it, and only when nothing else is held.
    const auto huge = budget.reserve(1000);
    EXPECT_EQ(huge.bytes(), 100);
    EXPECT_EQ(budget.available(), 0);
}

TEST(MemoryBudget, SmallReservationsDoNotPassALargeOneWaitingBeforeThem) {
    MemoryBudget budget(100);
    // Held in an optional so that the test can release it midway with reset().
    std::optional<MemoryBudget::Reservation> held(budget.reserve(60));
    std::atomic<bool> largeGranted{false};
    std::atomic<bool> smallGranted{false};
    std::jthread large([&] {
        // Each thread keeps its bytes until the other is granted too, so the test ends only if
        // both reservations are held together: 50 + 10 fit in 100.
        const auto reservation = budget.reserve(50);
        largeGranted = true;
        while (!smallGranted) std::this_thread::sleep_for(1ms);
    });
    awaitWaiters(budget, 1);
    std::jthread small([&] {
        const auto reservation = budget.reserve(10);
        smallGranted = true;
        while (!largeGranted) std::this_thread::sleep_for(1ms);
    });
    awaitWaiters(budget, 2);
    // Ten bytes are free, but the fifty before them are not.
    EXPECT_FALSE(smallGranted);
    EXPECT_EQ(budget.available(), 40);

    held.reset();
    large.join();
    small.join();
    EXPECT_TRUE(largeGranted && smallGranted);
    EXPECT_EQ(budget.available(), 100);
}

TEST(MemoryBudget, CancelledWaiterLeavesAndLetsThoseBehindIn) {
    MemoryBudget budget(100);
    const auto held = budget.reserve(70);
    std::stop_source stop;
    std::atomic<bool> cancelled{false};
    std::jthread large([&] {
        try {
            budget.reserve(50, stop.get_token());
        } catch (const CancelledError&) {
            cancelled = true;
        }
    });
    awaitWaiters(budget, 1);
    std::atomic<bool> smallGranted{false};
    std::jthread small([&] {
        const auto reservation = budget.reserve(20);
        smallGranted = true;
    });
    awaitWaiters(budget, 2);
    EXPECT_FALSE(smallGranted);

    // No bytes come back here: 30 were free all along, and the 20 waited only because the 50 stood
    // before them.
    stop.request_stop();
    large.join();
    small.join();
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(smallGranted);
    EXPECT_EQ(budget.available(), 30);
}

}  // namespace
}  // namespace kestrum
