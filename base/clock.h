#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <vector>

namespace kestrum {

// Time as the engine sees it. Timers, tickers and retry back-off take a Clock so
// that tests run them on virtual time.
class Clock {
public:
    using Duration = std::chrono::steady_clock::duration;
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    // Waits for the duration; false when the token asked to stop first.
    virtual bool sleepFor(Duration duration, std::stop_token stop) = 0;
    // Waits until the time point (at once when it has passed); false when the token
    // asked to stop first. A deadline taken when a timer is set keeps the timer's
    // length however late its thread starts to wait.
    virtual bool sleepUntil(TimePoint deadline, std::stop_token stop) = 0;
};

class SystemClock final : public Clock {
public:
    TimePoint now() const override;
    bool sleepFor(Duration duration, std::stop_token stop) override;
    bool sleepUntil(TimePoint deadline, std::stop_token stop) override;

    static SystemClock& shared();
};

// Virtual time. Sleepers wake when advance() moves time past their deadline, or at
// once (time jumping forward) when created with autoAdvance.
class ManualClock final : public Clock {
public:
    explicit ManualClock(bool autoAdvance = false) : autoAdvance_(autoAdvance) {}

    TimePoint now() const override;
    bool sleepFor(Duration duration, std::stop_token stop) override;
    // Not recorded in sleeps(): only durations asked for are.
    bool sleepUntil(TimePoint deadline, std::stop_token stop) override;

    void advance(Duration duration);
    // The durations of every sleep asked for so far, in order.
    std::vector<Duration> sleeps() const;
    std::size_t sleepersWaiting() const;

private:
    bool waitUntil(std::unique_lock<std::mutex>& lock, TimePoint deadline, std::stop_token stop);

    const bool autoAdvance_;
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    TimePoint now_{};
    std::vector<Duration> sleeps_;
    std::size_t waiting_ = 0;
};

// A cancellable sleep on the real clock, for code that has no Clock at hand.
bool sleepFor(Clock::Duration duration, std::stop_token stop);

}  // namespace kestrum
