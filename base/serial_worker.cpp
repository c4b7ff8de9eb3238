/*
 * Passes items from the main thread through a locked queue to one worker thread, and their reports
 * back through the main executor. pending_ needs no lock, because both its changes happen on the
 * main side.
 */
#include "base/serial_worker.h"

#include <utility>

namespace kestrum {

SerialWorker::~SerialWorker() {
    alive_.reset();
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
}

void SerialWorker::post(Work work) {
    ++pending_;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    if (!thread_.joinable()) {
        thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    }
    changed_.notify_one();
}

void SerialWorker::run(std::stop_token stop) {
    while (true) {
        Work work;
        {
            // The wait also returns true on a stop while items are queued, hence the second test.
            std::unique_lock lock(mutex_);
            // Stopped: what has not started is dropped.
            if (!changed_.wait(lock, stop, [&] { return !queue_.empty(); }) || stop.stop_requested()) return;
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        auto report = work();
        main_.post([this, alive = std::weak_ptr<int>(alive_), report = std::move(report)] {
            if (!alive.lock()) return;
            // Posted even for an empty report, since this is where the item stops counting as
            // pending.
            --pending_;
            if (report) report();
        });
    }
}

}  // namespace kestrum
