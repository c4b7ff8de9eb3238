#pragma once

#include <stdexcept>
#include <stop_token>

namespace kestrum {

// Thrown when work stops because its stop token was triggered; callers tell it
// apart from a failure (a cancelled conversion shows no error note).
class CancelledError : public std::runtime_error {
public:
    CancelledError() : std::runtime_error("Cancelled.") {}
};

inline void throwIfStopped(const std::stop_token& stop) {
    if (stop.stop_requested()) throw CancelledError();
}

}  // namespace kestrum
