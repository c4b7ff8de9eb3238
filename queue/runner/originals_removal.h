#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "queue/original_file.h"
#include "queue/photos_removal_result.h"
#include "queue/queued_job.h"
#include "queue/runner/runner_actions.h"
#include "queue/trash_result.h"

namespace kestrum {

// The removal of originals at a job's end: the uploaded files' originals on disk go
// to the Trash first, their photos and videos leave the Pictures and Videos folders
// second, each step once for all of the job's records; and the list of originals
// that wait for a new Trash attempt, merged by key.
class OriginalsRemoval {
public:
    struct Outcome {
        std::optional<TrashResult> trash;  // none when the Trash step did not run
        std::optional<PhotosRemovalResult> photos;  // none when the Photos step did not run
        // What the notification adds: " <summary>." of each step that ran, then the
        // Trash's advice when it was refused for lack of permission.
        std::string notes;
    };

    // Runs the steps for the job's waiting records and empties them; `afterStep` is
    // called after each step that ran, `trashFailed` with the originals the Trash
    // step could not move. Logs each step under "job <id8>".
    static Outcome run(QueuedJob& job, const RunnerActions& actions, const std::function<void()>& afterStep,
                       const std::function<void(const std::vector<OriginalFile>&, bool permissionDenied)>& trashFailed);

    // Appends to `list` what it does not hold yet (the same path, size and date), in
    // order: one pass over each list, however long.
    static void merge(std::vector<OriginalFile>& list, const std::vector<OriginalFile>& more);
    // The list after a Trash attempt of `attempted`: the originals that failed again,
    // then those listed since (`listedNow`) that were not attempted.
    static std::vector<OriginalFile> afterAttempt(const TrashResult& result, const std::vector<OriginalFile>& attempted,
                                                  const std::vector<OriginalFile>& listedNow);
};

}  // namespace kestrum
