/*
 * Holds posted work in a queue guarded by a mutex, and runs it one piece at a time on the thread
 * that is inside run().
 */
#include "bench/loop_executor.h"

namespace kestrum::bench {

void LoopExecutor::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    changed_.notify_one();
}

void LoopExecutor::run(const std::function<bool()>& done, std::chrono::milliseconds every,
                       const std::function<void()>& onIdle) {
    auto last = std::chrono::steady_clock::now();
    while (!done()) {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex_);
            // The deadline counts from the last idle turn, not from the last piece of work, so
            // steady work cannot hold onIdle back.
            changed_.wait_until(lock, last + every, [&] { return !queue_.empty(); });
            if (!queue_.empty()) {
                work = std::move(queue_.front());
                queue_.pop_front();
            }
        }
        // Runs with the mutex released, so the work can itself call post() without a deadlock.
        if (work) work();
        if (std::chrono::steady_clock::now() >= last + every) {
            last = std::chrono::steady_clock::now();
            if (onIdle) onIdle();
        }
    }
}

}  // namespace kestrum::bench
