/*
 * Implements sleeps that a stop token can cut short, against the steady clock and against a stored
 * time. Real sleeps come down to one timed wait for a deadline. Manual sleeps go through waitUntil
 * with mutex_ already held, and advance wakes the blocked ones through changed_ so that each
 * compares now_ with its own deadline.
 */
#include "base/clock.h"

namespace kestrum {

Clock::TimePoint SystemClock::now() const { return std::chrono::steady_clock::now(); }

bool SystemClock::sleepFor(Duration duration, std::stop_token stop) {
    return sleepUntil(now() + duration, std::move(stop));
}

bool SystemClock::sleepUntil(TimePoint deadline, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // Nothing else wakes this condition: it ends at the deadline or on stop.
    wake.wait_until(lock, stop, deadline, [] { return false; });
    // A stop requested by the time the wait ends gives false, even if the deadline has passed as
    // well.
    return !stop.stop_requested();
}

SystemClock& SystemClock::shared() {
    static SystemClock clock;
    return clock;
}

Clock::TimePoint ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

bool ManualClock::sleepFor(Duration duration, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    // Recorded before the stop check, so a sleep that a stopped token refuses is listed too.
    sleeps_.push_back(duration);
    return waitUntil(lock, now_ + duration, std::move(stop));
}

bool ManualClock::sleepUntil(TimePoint deadline, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    return waitUntil(lock, deadline, std::move(stop));
}

bool ManualClock::waitUntil(std::unique_lock<std::mutex>& lock, TimePoint deadline, std::stop_token stop) {
    if (stop.stop_requested()) return false;
    if (autoAdvance_) {
        // A deadline already behind leaves now_ alone, so that a sleep cannot turn time back.
        if (now_ < deadline) now_ = deadline;
        changed_.notify_all();
        return true;
    }
    ++waiting_;
    changed_.notify_all();
    const bool reached = changed_.wait(lock, stop, [&] { return now_ >= deadline; });
    --waiting_;
    return reached;
}

void ManualClock::advance(Duration duration) {
    {
        std::lock_guard lock(mutex_);
        now_ += duration;
    }
    changed_.notify_all();
}

std::vector<Clock::Duration> ManualClock::sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
}

std::size_t ManualClock::sleepersWaiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

bool sleepFor(Clock::Duration duration, std::stop_token stop) {
    return SystemClock::shared().sleepFor(duration, std::move(stop));
}

}  // namespace kestrum
