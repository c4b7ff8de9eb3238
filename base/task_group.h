#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "base/cancellation.h"

namespace kestrum {

// Runs at most `width` children at once, each on its own thread with a stop token
// linked to the group's parent. The owner collects results in completion order.
// Every child is joined before the group is destroyed, on every path; a group
// destroyed early (the owner threw) cancels its children first.
template <class Result>
class TaskGroup {
public:
    using Work = std::function<Result(std::stop_token)>;

    TaskGroup(std::size_t width, std::stop_token parent)
        : width_(width == 0 ? 1 : width), stop_(std::move(parent)) {}

    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    ~TaskGroup() {
        {
            std::lock_guard lock(mutex_);
            if (running_ > 0) stop_.requestStop();
        }
        for (auto& thread : threads_) thread.join();
    }

    // Starts a child; while `width` children run, waits for one of them to end.
    // The ended child's result stays queued for next().
    void spawn(Work work) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return running_ < width_; });
        reapLocked();
        ++running_;
        auto slot = threads_.emplace(threads_.end());
        *slot = std::thread([this, slot, work = std::move(work), token = stop_.token()] {
            Outcome outcome;
            try {
                outcome.template emplace<1>(work(token));
            } catch (...) {
                outcome.template emplace<2>(std::current_exception());
            }
            std::lock_guard lock(mutex_);
            done_.push_back(std::move(outcome));
            ended_.push_back(slot);
            --running_;
            changed_.notify_all();
        });
    }

    // The next child's result in completion order; none when no child is left.
    // A child's exception is rethrown here.
    std::optional<Result> next() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !done_.empty() || running_ == 0; });
        if (done_.empty()) return std::nullopt;
        Outcome outcome = std::move(done_.front());
        done_.pop_front();
        reapLocked();
        lock.unlock();
        if (outcome.index() == 2) std::rethrow_exception(std::get<2>(outcome));
        return std::move(std::get<1>(outcome));
    }

    void cancelAll() { stop_.requestStop(); }
    std::stop_token token() const { return stop_.token(); }

private:
    using Outcome = std::variant<std::monostate, Result, std::exception_ptr>;
    using Slot = typename std::list<std::thread>::iterator;

    // Joins children that have ended; they no longer need the lock, so this cannot block.
    void reapLocked() {
        for (Slot slot : ended_) {
            slot->join();
            threads_.erase(slot);
        }
        ended_.clear();
    }


    const std::size_t width_;
    LinkedStopSource stop_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t running_ = 0;
    std::deque<Outcome> done_;
    std::list<std::thread> threads_;
    std::vector<Slot> ended_;
};

}  // namespace kestrum
