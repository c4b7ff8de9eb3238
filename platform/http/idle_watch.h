#pragma once

#include <chrono>
#include <cstdint>

namespace kestrum {

// The inactivity limit of a transfer: it has gone idle when neither direction
// moved a byte for the whole limit, however long the transfer has run.
class IdleWatch {
public:
    using Clock = std::chrono::steady_clock;

    IdleWatch(Clock::duration limit, Clock::time_point start) : limit_(limit), lastActivity_(start) {}

    // Called with the byte counts so far; true once nothing moved for the limit.
    bool idle(std::int64_t received, std::int64_t sent, Clock::time_point now) {
        if (received != received_ || sent != sent_) {
            received_ = received;
            sent_ = sent;
            lastActivity_ = now;
            return false;
        }
        return now - lastActivity_ >= limit_;
    }

private:
    Clock::duration limit_;
    Clock::time_point lastActivity_;
    std::int64_t received_ = 0;
    std::int64_t sent_ = 0;
};

}  // namespace kestrum
