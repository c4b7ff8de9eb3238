#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "core/rising_count.h"

namespace kestrum {

// Bytes sent over all parts of one multipart upload, finished and in flight, fed
// from the parts' transfer threads. A part whose PUT restarts counts from 0 again;
// the sum reported never goes back, and sums are reported in the order they were made.
class PartProgress {
public:
    explicit PartProgress(std::function<void(std::int64_t)> report) : report_(std::move(report)) {}

    // Stores the part's count and reports the sum.
    void update(std::int64_t partNumber, std::int64_t sent);

private:
    std::mutex lock_;
    std::map<std::int64_t, std::int64_t> parts_;
    RisingCount report_;
};

}  // namespace kestrum
