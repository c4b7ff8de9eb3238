/*
 * Runs each piece of work on its own thread and joins finished threads lazily, with one mutex
 * guarding the list.
 */
#include "base/thread_set.h"

#include <utility>

namespace kestrum {

void ThreadSet::start(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    // A thread marked ended has nothing left to run, so these joins are short.
    for (auto entry = threads_.begin(); entry != threads_.end();) {
        if (!entry->ended->load()) {
            ++entry;
            continue;
        }
        entry->thread.join();
        entry = threads_.erase(entry);
    }
    // Shared by the entry and the thread, so the flag lives as long as either still needs it.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    threads_.push_back({std::thread([work = std::move(work), ended] {
                            work();
                            ended->store(true);
                        }),
                        ended});
}

void ThreadSet::joinAll() {
    std::list<Entry> running;
    {
        // Held only for the swap: joining under the lock would block a running thread that needs
        // the set to finish.
        std::lock_guard lock(mutex_);
        running.swap(threads_);
    }
    for (auto& entry : running) entry.thread.join();
}

std::size_t ThreadSet::size() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

}  // namespace kestrum
