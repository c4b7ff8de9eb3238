#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/upload_item.h"
#include "platform/files/directory.h"
#include "platform/files/file_descriptor.h"
#include "platform/files/file_lock.h"
#include "platform/system/uuid.h"
#include "queue/job_summary.h"
#include "queue/original_file.h"
#include "queue/queue_error.h"
#include "queue/queued_file.h"
#include "queue/queued_job.h"

namespace kestrum {

// The upload queue in the programs' shared container: the share program stages
// files and publishes jobs, the application runs them.
//
//   Library/Caches/UploadQueue/<JOB ID>/job.json         the job (written last, replaced atomically)
//   Library/Caches/UploadQueue/<JOB ID>/finished.jsonl   files uploaded since job.json was written
//   Library/Caches/UploadQueue/<JOB ID>/files/<FILE ID>/<name>   staged copies
//   Library/Caches/UploadQueue/<JOB ID>/converted/       conversion outputs while the job runs
//   Library/Caches/PendingTrash.json, LaunchForUploads, QueueRunner.lock
//
// A job's files are reached only through descriptors of its own folder, without
// following links, so a record or a link planted in the queue cannot make the
// store read, upload, write or delete anything outside that job's folder. Operations that
// fail throw QueueError; those the callers ignore never throw.
class QueueStore {
public:
    QueueStore() = delete;

    // The start of the hidden name of a queue entry being removed (removeEntry).
    static constexpr const char* removedPrefix = ".abandoned-";

    // Locations; none when there is no container.
    static std::optional<std::filesystem::path> queueDirectory();
    static std::optional<std::filesystem::path> pendingTrashURL();
    static std::optional<std::filesystem::path> launchMarkerURL();
    static std::optional<std::filesystem::path> jobDirectory(const Uuid& jobID);

    // A job folder that holds a job.json this program cannot read: its files stay
    // where they are, never uploaded, until the user discards the job.
    struct LeftOut {
        std::string name;  // the folder's name in the queue
        std::filesystem::path folder;
        QueueError reason;  // unreadableJob, for the user
        // What can still be read of it: the job's id (its folder's name, when that is
        // one), its destination (from the start of its record) and its staged copies.
        std::optional<Uuid> id;
        std::optional<std::string> destinationName;
        std::optional<std::size_t> stagedFiles;
    };
    struct Listing {
        std::vector<QueuedJob> jobs;
        std::vector<LeftOut> leftOut;
    };
    // A job as a reading of the queue sees it, without its files.
    struct Surveyed {
        JobSummary summary;
        std::chrono::system_clock::time_point createdAt;
    };
    struct Survey {
        std::vector<Surveyed> jobs;  // earliest `createdAt` first
        std::vector<LeftOut> leftOut;
        std::set<Uuid> folders;  // the job folders seen, those skipped included
    };
    // Every readable job, earliest `createdAt` first (ties in listing order), with
    // its uploaded files applied. Left out: folders without "job.json" (being
    // staged), and (logged once per folder, and listed in `leftOut`) folders whose
    // job or record of uploaded files cannot be read (also one larger than
    // RecordJson::limits().readBytes or nested deeper than RecordJson::maxDepth) or
    // whose job's id is not the folder's name; their files stay where they are.
    // Removal records that are not absolute, normal paths are dropped (logged).
    // What a removal cut short left is deleted.
    static Listing list();
    // The jobs of list().
    static std::vector<QueuedJob> loadAll();
    // What list() finds, as summaries: each record is read and checked as list()
    // reads it, but its files are only counted (a job with a record of uploaded
    // files is read whole). The folders of the jobs `skipped` are not read.
    static Survey survey(const std::set<Uuid>& skipped);
    // The one job, as list() reads it; none when its folder or its job.json is
    // missing. Throws QueueError unreadableJob when it cannot be read.
    static std::optional<QueuedJob> load(const Uuid& jobID);
    // Writes the job's "job.json" atomically; the record of uploaded files is folded
    // into it first and deleted afterwards. A record is never written larger than
    // RecordJson::limits().readBytes: the files' errors, which are only shown, are
    // shortened (QueuedFile::maxStoredErrorBytes) and, when the job is still too
    // large, left out. Throws QueueError (jobTooLarge when even that is too large).
    static void save(const QueuedJob& job);
    // save(), for callers that go on without it: its failure (logged), or none. The
    // record of uploaded files is folded into `job` itself, which then stands as
    // saved: a large job is not copied for it.
    static std::optional<QueueError> trySave(QueuedJob& job);
    // Deletes the job's folder with everything in it (removeEntry); errors are ignored.
    static void remove(const Uuid& jobID);
    // The same for the user's Discard: throws QueueError (cannotDiscard) when the job
    // cannot leave the queue. A job already gone is no error.
    static void discard(const Uuid& jobID);
    // Takes the entry `name` out of the queue in one step, by renaming it to a
    // hidden name that is never listed as a job, then deletes it: a deletion cut
    // short leaves no part of a job behind, and the next loadAll() finishes it.
    // False, with nothing changed, when it could not be renamed (or is missing).
    static bool removeEntry(const Directory& queue, const std::string& name);
    // Records that a file of the job was uploaded: one synced line, so that after a
    // crash the file is neither uploaded again nor its removal record lost. Throws
    // QueueError when the line cannot be written.
    static void recordUploaded(const Uuid& jobID, const Uuid& fileID, std::int64_t uploadedSize);
    // recordUploaded(), then removeStagedCopy() once the line is written. When the
    // line cannot be written the staged copy stays (job.json may still list the file,
    // and a copy deleted then would leave it nothing to upload) and QueueError is thrown.
    static void recordUploadedAndRelease(const Uuid& jobID, const Uuid& fileID, std::int64_t uploadedSize);

    // The staged copy of a job's file, checked to be "files/<ID>/<name>" of that
    // job's own folder with no link on the way. Throws QueueError invalidStagedPath
    // or stagedFileMissing.
    static std::filesystem::path stagedFile(const Uuid& jobID, const QueuedFile& file);
    // The same staged copy, checked the same way and opened for reading by that
    // check: a link or another file put in its place afterwards is never read.
    static FileDescriptor openStagedFile(const Uuid& jobID, const QueuedFile& file);
    // The job's "converted" folder, made and opened without following a link: an
    // entry of another kind in its place (a link) is deleted, never followed.
    // Throws QueueError.
    static Directory convertedDirectory(const Uuid& jobID);
    // Deletes "files/<file ID>" of the job and nothing else; errors are ignored.
    static void removeStagedCopy(const Uuid& jobID, const Uuid& fileID);

    // Originals whose move to the Trash failed; empty when missing or unreadable.
    static std::vector<OriginalFile> loadPendingTrash();
    // Replaces the list atomically, or deletes its file for an empty list; errors are logged only.
    static void savePendingTrash(const std::vector<OriginalFile>& originals);

    // Whether a marker younger than `maxAge` was there; the marker is deleted
    // whatever its age.
    static bool consumeLaunchMarker(std::chrono::duration<double> maxAge);
    // Writes the empty marker (its time is what counts); errors are ignored.
    static void writeLaunchMarker();

    // Staging (share program): makes "files" in the job's folder. Throws QueueError.
    static std::filesystem::path filesDirectory(const Uuid& jobID);
    // Moves (`move`: the file is the caller's own copy) or copies the item's file to
    // "files/<item id>/<name>" and syncs it. Throws QueueError.
    static QueuedFile stage(const UploadItem& item, const std::filesystem::path& filesDirectory, bool move);

    // The process's one queue-changed handler, replacing an earlier one (main thread).
    static void setQueueChangedHandler(std::function<void()> handler);
    // Runs the handler stored now, if any (main thread; the signal listener calls it).
    static void runQueueChangedHandler();
    // Tells the application that the queue changed; without a session bus, logs.
    static void postQueueChanged();

    // The lock of the one process that runs the queue; none while another holds it.
    // Throws QueueError when the lock file cannot be made.
    static std::optional<FileLock> tryLockRunner();
};

}  // namespace kestrum
