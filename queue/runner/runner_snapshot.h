#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "platform/system/uuid.h"
#include "queue/job_summary.h"
#include "queue/original_file.h"
#include "queue/photos_removal_result.h"
#include "queue/trash_result.h"

namespace kestrum {

// What the queue's worker publishes for the views, whole, numbered in the order it
// was made: the main thread shows the latest and drops one older than it has. Lists
// that did not change are shared with the summary before, never copied again.
struct RunnerSnapshot {
    using Jobs = std::shared_ptr<const std::vector<JobSummary>>;

    std::uint64_t sequence = 0;
    // The user's actions (and signals) the worker has done so far.
    std::uint64_t actionsDone = 0;

    // Every job in queue order; of them, those that wait their turn (not the current
    // one), and those that wait for the user; `active` is the current job's place.
    Jobs jobs = std::make_shared<const std::vector<JobSummary>>();
    Jobs waiting = jobs;
    Jobs attention = jobs;
    std::optional<std::size_t> active;
    std::optional<Uuid> currentJobID;

    bool running = false;
    bool paused = false;
    bool waitsForKeyring = false;
    int doneCount = 0;
    int failedCount = 0;
    int batchCount = 0;
    std::map<Uuid, std::string> activeNames;
    double overallProgress = 0;
    std::int64_t sentBytes = 0;
    double bytesPerSecond = 0;
    std::optional<std::string> lastSummary;
    std::optional<PhotosRemovalResult> lastRemoval;
    std::optional<TrashResult> lastTrash;
    std::shared_ptr<const std::vector<OriginalFile>> pendingTrash = std::make_shared<const std::vector<OriginalFile>>();
    bool pendingTrashNeedsPermission = false;
    // When the idle timer set last ends; none while none is pending.
    std::optional<Clock::TimePoint> idleDeadline;
};

}  // namespace kestrum
