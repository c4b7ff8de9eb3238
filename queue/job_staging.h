#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/upload_item.h"
#include "platform/files/file_lock.h"
#include "platform/system/uuid.h"
#include "queue/queued_file.h"
#include "queue/queued_job.h"

namespace kestrum {

// One job being handed to the upload queue, from its folder to its publication:
//   begun (the job's folder with "files", its staging lock held)
//   -> staging (each file moved or copied into "files/<id>/<name>" and synced)
//   -> published (job.json written last, atomically: only now is it a job)
//    | abandoned (the folder removed with everything staged in it).
// While it stages, the folder holds "staging.lock" locked. The lock goes with the
// process, so a later clean-up removes what a killed share left half-staged, and
// never the folder of a share that is still staging. The folder is made with its
// lock already held, in `scratch`, and renamed into the queue: there is no moment
// when the queue shows it unlocked.
class JobStaging {
public:
    static constexpr const char* lockName = "staging.lock";
    // A folder without job.json and without a staging lock (an older program's, or
    // one being written by hand) is left this long before the clean-up takes it.
    static constexpr std::chrono::hours unlockedAge{1};

    // The job's folder and its "files" folder, locked. `scratch` is a folder of the
    // caller's on the queue's file system; without it, or on another file system,
    // the folder is made in place. Throws QueueError.
    static JobStaging begin(const Uuid& jobID, const std::optional<std::filesystem::path>& scratch);

    JobStaging(JobStaging&&) = default;
    JobStaging& operator=(JobStaging&&) = default;

    const Uuid& jobID() const { return jobID_; }
    const std::filesystem::path& filesDirectory() const { return files_; }

    // QueueStore::stage into this job. Throws QueueError: jobTooLarge once the
    // files staged so far would make a record larger than staging publishes
    // (RecordJson::limits().newJobBytes), so a share too large for the queue stops
    // before it copies every file.
    QueuedFile stage(const UploadItem& item, bool move);
    // Writes job.json, then lets go of the lock. Throws QueueError (the folder stays
    // as it is: abandon() removes it): jobTooLarge for a job whose record would be
    // larger than staging publishes, which leaves room for what its runs add.
    void publish(const QueuedJob& job);
    // Removes the job's folder with what was staged in it.
    void abandon();

    // Removes the queue's folders that hold no job.json and whose staging lock nobody
    // holds, and those without a lock that are older than unlockedAge. A folder is
    // renamed before it is removed, so that a removal cut short is finished by the
    // next clean-up. Errors are ignored.
    static void removeAbandoned(std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

private:
    JobStaging(Uuid jobID, std::filesystem::path files, FileLock lock)
        : jobID_(jobID), files_(std::move(files)), lock_(std::move(lock)) {}

    Uuid jobID_;
    std::filesystem::path files_;
    std::int64_t stagedRecordBytes_ = 0;  // the staged files' part of job.json
    std::optional<FileLock> lock_;
};

}  // namespace kestrum
