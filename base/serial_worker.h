#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "base/main_executor.h"

namespace kestrum {

// Work for the main thread that must not hold it up (reading and writing files),
// done one item at a time in the order given, on a thread of its own that starts
// with the first item. Each item returns the step that reports its end, which runs
// on the main executor.
class SerialWorker {
public:
    // Runs on the worker; the step it returns (empty: none) runs on the main executor.
    using Work = std::function<std::function<void()>()>;

    explicit SerialWorker(MainExecutor& main) : main_(main) {}
    // Drops the items not started and waits for the one that runs; no step runs
    // on the main executor from then on.
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    // Main thread.
    void post(Work work);
    // Main thread: items given whose step has not run yet (queued, running, or
    // reporting).
    std::size_t pending() const { return pending_; }

private:
    void run(std::stop_token stop);

    MainExecutor& main_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::size_t pending_ = 0;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<Work> queue_;
    // Last: stopped and joined first.
    std::jthread thread_;
};

}  // namespace kestrum
