/*
 * Polls a ManualExecutor against a steady-clock deadline while other threads post to it.
 * waitForPosts just watches the number of pending calls; drainUntil and settle also drain the
 * executor from the calling thread.
 */
#include "support/wait_for_posts.h"

#include <thread>

#include <gtest/gtest.h>

namespace kestrum::testing {

bool waitForPosts(const ManualExecutor& main, std::size_t count, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (main.pending() < count) {
        // The count is tested before the deadline, so enough waiting posts succeed even with a
        // limit of zero.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool drainUntil(ManualExecutor& main, const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        main.drain();
        // At least one drain and one check happen, whatever the limit.
        if (condition()) return true;
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the condition never held";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool settle(ManualExecutor& main, const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        main.drain();
        if ((!done || done()) && main.pending() == 0) {
            // A worker may be about to post, so an empty queue counts only if it is still empty
            // after this pause.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (main.pending() == 0) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

}  // namespace kestrum::testing
