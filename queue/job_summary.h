#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/system/uuid.h"

namespace kestrum {

struct QueuedJob;

// What the views show of a queued job: a few small values, so that showing a job
// costs the same whatever the number of its files.
struct JobSummary {
    Uuid id;
    std::string destinationName;
    std::size_t filesLeft = 0;  // still to upload
    std::int64_t originalCount = 0;
    bool needsAttention = false;
    std::optional<std::string> lastError;

    bool operator==(const JobSummary&) const = default;

    static JobSummary of(const QueuedJob& job);
};

}  // namespace kestrum
