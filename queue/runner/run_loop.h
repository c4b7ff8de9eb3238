#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "core/progress_board.h"
#include "core/settings_store.h"
#include "platform/system/uuid.h"
#include "queue/job_summary.h"
#include "queue/original_file.h"
#include "queue/photos_removal_result.h"
#include "queue/queue_error.h"
#include "queue/queued_job.h"
#include "queue/running_job.h"
#include "queue/runner/runner_actions.h"
#include "queue/trash_result.h"
#include "queue/upload_observer.h"

namespace kestrum {

// A run of the queue, on a thread of its own: its jobs one at a time, earliest
// first, until none can start or the run is stopped (Pause, a full disk, Quit).
//
// A job while it runs: starting (its record read, the credential asked of the
// keyring) -> it cannot start (no sign-in or an ended session: waits for sign-in;
// the keyring locked: waits for the keyring; its record unreadable) | preparing (the
// upload backend; a new folder made and recorded before anything goes into it) ->
// uploading (each upload recorded as it ends; one that cannot be recorded stops the
// job's other files) -> completing: paused (saved with what is left) | stopped by a
// write failure | its originals removed, then kept with its failed files (needs
// attention) or taken out of the queue. Whatever the views show goes to the queue's
// worker (Owner), which alone changes a job's state: the run keeps only the running
// job's record.
class RunLoop : private UploadObserver {
public:
    // How a job's processing ended, for the worker.
    struct JobEnd {
        JobEnd() = default;
        explicit JobEnd(const Uuid& job, std::optional<JobState> now = std::nullopt,
                        std::optional<std::string> why = std::nullopt)
            : id(job), state(now), reason(std::move(why)) {}

        Uuid id;
        // The job's state now; none when it left the queue (all uploaded and taken
        // out, or its folder gone).
        std::optional<JobState> state;
        // Its record as it stands now: written, or held in memory when it could not be.
        std::optional<QueuedJob> record;
        std::optional<std::string> reason;
        bool heldForFullDisk = false;
        // The queue's disk is full: the queue pauses, saying this.
        std::optional<std::string> fullDisk;
        // Title and body.
        std::optional<std::pair<std::string, std::string>> notification;
        // The end-of-job steps ran: these replace the last summary and results.
        bool completed = false;
        std::optional<std::string> lastSummary;
        std::optional<TrashResult> lastTrash;
        std::optional<PhotosRemovalResult> lastRemoval;
    };

    // What a run tells the queue's worker, and asks of it. Each call is a step on the
    // worker, in the order made; next() waits for its answer.
    class Owner {
    public:
        virtual ~Owner() = default;
        // The next job to run, now running; none when none can start.
        virtual std::optional<Uuid> next() = 0;
        // The running job as its record stands, with this many files to go.
        virtual void begun(const JobSummary& job, int files) = 0;
        // The running job's destination changed (its new folder was made).
        virtual void destinationMade(const Uuid& job, const std::string& name) = 0;
        virtual void fileInFlight(const Uuid& file, const std::string& name) = 0;
        virtual void fileEnded(const Uuid& file, bool uploaded) = 0;
        // An upload could not be recorded for lack of room: the queue pauses.
        virtual void diskFull(const std::string& reason) = 0;
        virtual void trashFailed(std::vector<OriginalFile> originals, bool permissionDenied) = 0;
        virtual void ended(JobEnd end) = 0;
        virtual void runEnded(bool cancelled) = 0;
    };

    RunLoop(Owner& owner, SettingsStore& settings, const RunnerActions& actions,
            std::shared_ptr<ProgressBoard> board);

    // Returns once no job can start, or `stop` asked.
    void run(std::stop_token stop);

    static constexpr const char* signInFirst = "Sign in to Kestrum Uploader to finish this upload.";
    static constexpr const char* sessionEnded = "Your Kestrum session has ended. Sign in again, then retry.";

private:
    JobEnd runJob(const Uuid& id, std::stop_token stop);
    JobEnd process(QueuedJob job, std::stop_token stop);
    JobEnd complete(std::stop_token stop);
    // The job waits for the user as `state` with `reason`, written so or, when it
    // cannot be, held in memory; `title` tells the user.
    JobEnd stopForUser(QueuedJob job, JobState state, const char* title, const std::string& reason);
    // A write for the job failed: a full disk pauses the queue with the job held,
    // anything else stops the job.
    JobEnd writeFailed(QueuedJob job, const QueueError& failure);
    // A job whose processing threw: it waits for the user, as written or held.
    JobEnd threw(const Uuid& id, const std::string& what);
    void recordFailure(const Uuid& fileID, const std::string& message, bool unauthorized);

    // UploadObserver, called from the files' threads.
    bool isAborted() override { return aborted_.load(); }
    void itemStarted(const UploadItem& item, bool converting) override;
    void itemUploading(const Uuid& id, const std::string& name) override;
    void itemSucceeded(const UploadItem& item, const UploadItem& uploaded,
                       const std::optional<std::string>& note) override;
    void itemFailed(const UploadItem& item, const std::string& message, bool unauthorized,
                    const std::optional<std::string>& note) override;

    Owner& owner_;
    SettingsStore& settings_;
    const RunnerActions& actions_;
    std::shared_ptr<ProgressBoard> board_;

    // The running job, for the files' threads.
    Uuid jobID_;
    std::atomic<bool> aborted_{false};
    // Stops the job's files at once when an upload cannot be recorded; the run's
    // stop stops them too.
    std::stop_source pipelineStop_;
    std::mutex mutex_;
    std::optional<RunningJob> record_;  // under mutex_
    // Why the job stopped when an upload could not be recorded (not for a full
    // disk, which pauses the queue): it then waits for the user. Under mutex_.
    std::optional<std::string> writeFailure_;
    // An upload could not be recorded for lack of room: the job stops as at a pause,
    // and the queue pauses. Under mutex_.
    bool fullDisk_ = false;
};

}  // namespace kestrum
