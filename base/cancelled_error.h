#pragma once

#include <stdexcept>

namespace kestrum {

// Thrown by a long operation that stopped because its stop token asked it to.
// Callers treat it as "cancelled", never as a failure to report.
class CancelledError : public std::runtime_error {
public:
    CancelledError() : std::runtime_error("Cancelled.") {}
};

}  // namespace kestrum
