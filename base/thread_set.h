#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace kestrum {

// Threads started one at a time for work that reports back on its own (a request
// whose reply is posted to the main executor). Threads that have ended are joined
// when the next one starts; joinAll() joins the rest, and so does the destructor,
// so the owner asks its work to stop before it lets the set go. Work must not throw.
class ThreadSet {
public:
    ThreadSet() = default;
    ~ThreadSet() { joinAll(); }
    ThreadSet(const ThreadSet&) = delete;
    ThreadSet& operator=(const ThreadSet&) = delete;

    void start(std::function<void()> work);
    // Waits for every thread started so far.
    void joinAll();
    // Threads started and not yet joined.
    std::size_t size() const;

private:
    struct Entry {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };

    mutable std::mutex mutex_;
    std::list<Entry> threads_;
};

}  // namespace kestrum
