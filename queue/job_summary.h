#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/system/uuid.h"

namespace kestrum {

struct QueuedJob;

// Where a job of the queue stands; the queue runner's header tells what moves a job
// from one to another.
enum class JobState {
    queued,              // waits its turn
    running,             // the run's current job
    waitingForKeyring,   // found the keyring locked: goes on once it is unlocked
    waitingForSignIn,    // no credential, or the session ended: waits for Retry
    heldByWriteFailure,  // its record could not be written: kept in memory until it can be
    needsAttention,      // stopped with failed files, or could not start: waits for Retry
    unreadable,          // its job.json cannot be read: shown with the reason, for Discard
};

// What the views show of a queued job: a few small values, so that showing a job
// costs the same whatever the number of its files.
struct JobSummary {
    Uuid id;
    std::string destinationName;  // empty when it cannot be read
    std::size_t filesLeft = 0;  // still to upload (of an unreadable job: the staged copies found)
    std::int64_t originalCount = 0;
    // Waits for the user's Retry or Discard (Discard only, when unreadable).
    bool needsAttention = false;
    std::optional<std::string> lastError;  // why it waits or stopped, as shown
    JobState state = JobState::queued;

    bool operator==(const JobSummary&) const = default;

    static JobSummary of(const QueuedJob& job);
};

}  // namespace kestrum
