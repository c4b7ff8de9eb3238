/*
 * Keeps posted work in a first-in, first-out queue under a mutex and runs it on whichever thread
 * calls runOne or drain.
 */
#include "base/manual_executor.h"

#include <utility>

namespace kestrum {

void ManualExecutor::post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
}

bool ManualExecutor::runOne() {
    std::function<void()> work;
    {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return false;
        work = std::move(queue_.front());
        queue_.pop_front();
    }
    // Runs without the lock, since the work may itself call post or pending on this executor.
    work();
    return true;
}

std::size_t ManualExecutor::drain() {
    std::size_t count = 0;
    while (runOne()) ++count;
    return count;
}

std::size_t ManualExecutor::pending() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

}  // namespace kestrum
