/*
 * Carries a job's folder through staging, publication or removal, with a file lock marking the
 * folder as in use. begin() obtains the locked folder, by way of scratch if it can, stage() adds
 * files and keeps a running size, and publish() or abandon() ends the work and drops the lock.
 * removeAbandoned() relies on the same two signs from the outside, job.json and the lock, to tell
 * a job or a live share from leftovers, so the order in which they appear and vanish matters.
 */
#include "queue/job_staging.h"

#include <cstdint>
#include <exception>
#include <string>
#include <system_error>
#include <utility>

#include "core/diagnostics_log.h"
#include "platform/files/directory.h"
#include "platform/files/read_only_file.h"
#include "queue/queue_error.h"
#include "queue/queue_store.h"
#include "queue/record_json.h"

namespace kestrum {

namespace {

constexpr const char* kJobFile = "job.json";
// The job's folder made in `scratch` with its lock held, then renamed into the
// queue; none when that cannot be done (another file system, no scratch folder).
std::optional<FileLock> lockedInScratch(const Uuid& jobID, const std::filesystem::path& scratch,
                                        const std::filesystem::path& queue) {
    try {
        const Directory made = Directory::create(scratch).makeChild("job-" + jobID.text());
        // The lock is taken before the rename, and its file moves along inside the folder, so the
        // folder is already locked when it first appears in the queue.
        FileLock lock = FileLock::acquire(made.path() / JobStaging::lockName);
        std::error_code error;
        Directory::create(queue);
        std::filesystem::rename(made.path(), queue / jobID.text(), error);
        if (!error) return lock;
        // The rename failed, so the scratch folder is cleared and begin() makes the job's folder
        // in place. The outcome of this removal is ignored.
        std::filesystem::remove_all(made.path(), error);
    } catch (const std::exception&) {
        // Made in place instead.
    }
    return std::nullopt;
}

}  // namespace

JobStaging JobStaging::begin(const Uuid& jobID, const std::optional<std::filesystem::path>& scratch) {
    const auto queue = QueueStore::queueDirectory();
    if (!queue) throw QueueError::noContainer();
    std::optional<FileLock> lock;
    if (scratch) lock = lockedInScratch(jobID, *scratch, *queue);
    const std::filesystem::path files = QueueStore::filesDirectory(jobID);
    if (!lock) {
        try {
            lock = FileLock::acquire(files.parent_path() / lockName);
        } catch (const FileError& error) {
            QueueStore::remove(jobID);
            throw QueueError::cannotWrite(error.what());
        }
    }
    return JobStaging(jobID, files, std::move(*lock));
}

QueuedFile JobStaging::stage(const UploadItem& item, bool move) {
    QueuedFile staged = QueueStore::stage(item, files_, move);
    // Without what the caller adds (its original), so at most what job.json will hold.
    const auto written = staged.toJson().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The extra byte stands for the comma between array entries: records of 300 and 200 bytes
    // count as 502. publish() still measures the whole encoded job, because the caller may add to
    // the records after this.
    stagedRecordBytes_ += static_cast<std::int64_t>(written.size()) + 1;
    if (stagedRecordBytes_ > RecordJson::limits().newJobBytes) throw QueueError::jobTooLarge();
    return staged;
}

void JobStaging::publish(const QueuedJob& job) {
    if (static_cast<std::int64_t>(job.encode().size()) > RecordJson::limits().newJobBytes) {
        log("queue: job " + job.shortID() + " of " + std::to_string(job.files.size()) +
            " files is not published: its record would be larger than staging writes");
        throw QueueError::jobTooLarge();
    }
    // job.json must be there before the lock goes: a folder with neither is what removeAbandoned()
    // deletes. If save throws, the lock stays held until abandon() or the object's end.
    QueueStore::save(job);
    lock_.reset();
}

void JobStaging::abandon() {
    try {
        const auto location = QueueStore::queueDirectory();
        const auto queue = location ? Directory::openIfPresent(*location) : std::nullopt;
        // The lock is let go only after the removal, so a clean-up running meanwhile sees the
        // folder as still in use.
        if (queue && QueueStore::removeEntry(*queue, jobID_.text())) {
            lock_.reset();
            return;
        }
    } catch (const std::exception&) {
        // Removed in place below.
    }
    QueueStore::remove(jobID_);
    lock_.reset();
}

void JobStaging::removeAbandoned(std::chrono::system_clock::time_point now) {
    const auto location = QueueStore::queueDirectory();
    if (!location) return;
    try {
        const auto queue = Directory::openIfPresent(*location);
        if (!queue) return;
        for (const auto& entry : queue->entries()) {
            if (entry.type != Directory::EntryType::directory) continue;
            try {
                // This prefix marks a folder whose removal had already begun, so it is finished
                // without looking at lock or age.
                if (entry.name.starts_with(QueueStore::removedPrefix)) {
                    queue->removeTree(entry.name);
                    continue;
                }
                const auto job = queue->childIfPresent(entry.name);
                if (!job || job->info(kJobFile)) continue;
                const auto lockInfo = job->info(lockName);
                // With a regular lock file the lock alone decides and age plays no part. Otherwise
                // the folder must be older than unlockedAge: at 61 minutes it goes, at exactly 60
                // it stays.
                if (lockInfo && lockInfo->type == Directory::EntryType::regular) {
                    // Held while its share stages; free once that share is gone.
                    const auto lock = FileLock::tryAcquire(job->path() / lockName);
                    // job.json is looked for again under the lock, since the share may have
                    // published between the first look and this one. As publish() writes it before
                    // unlocking, its absence now means that no publication was completed.
                    if (!lock || job->info(kJobFile) || !QueueStore::removeEntry(*queue, entry.name)) continue;
                    log("queue: removed a job folder that was left half-staged: " + entry.name);
                } else if (const auto info = queue->info(entry.name);
                           info && now - info->modified > unlockedAge && QueueStore::removeEntry(*queue, entry.name)) {
                    log("queue: removed an old job folder without a job: " + entry.name);
                }
            } catch (const std::exception&) {
                // That folder stays; the next clean-up tries again.
            }
        }
    } catch (const std::exception&) {
        // Ignored: nothing is lost by leaving a folder for later.
    }
}

}  // namespace kestrum
