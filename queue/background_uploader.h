#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/main_executor.h"
#include "base/serial_worker.h"
#include "base/thread_set.h"
#include "conversion/media_converter.h"
#include "core/progress_board.h"
#include "core/settings_store.h"
#include "platform/desktop/desktop_notifier.h"
#include "platform/desktop/workspace.h"
#include "platform/photos/library_asset.h"
#include "platform/system/uuid.h"
#include "queue/job_summary.h"
#include "queue/main_thread_calls.h"
#include "queue/menu_bar_state.h"
#include "queue/original_file.h"
#include "queue/photos_match.h"
#include "queue/photos_removal_result.h"
#include "queue/queue_error.h"
#include "queue/queued_job.h"
#include "queue/running_job.h"
#include "queue/trash_result.h"
#include "queue/upload_context.h"
#include "queue/upload_item_stream.h"
#include "queue/upload_observer.h"

namespace kestrum {

// The application's queue runner: runs the queued jobs one at a time, earliest
// first, publishes progress and the tray's state, and tells the shell when nothing
// is left to do. Its state lives on the main thread; every operation below is
// called there and returns at once. The run loop and a job's processing run on a
// thread of their own and make each change of that state as a step on the main
// executor, so Retry, Discard and refreshes interleave with them between steps.
// The queue's files are read and written away from the main thread (by the run
// loop, or one item at a time by a worker for refreshes, Retry, Discard and
// Resume), and what the views show of the jobs is published as small summaries, so
// the main thread's work does not grow with the number of files in a job.
//
// States: idle (no run) -> [idle timer pending, 6 s] -> queue-empty action, or a
// run when runnable jobs are left (another program held the lock), or the timer
// again while that program still holds it;
// idle -> running (refresh finds a runnable job) -> at the run's end the queue is
// read again: a job handed over while the run ended starts the next run, else idle;
// running -> paused (Pause, or a full disk that keeps an upload or a new folder from
// being recorded, cancels the run; the job is saved with what is left, or kept in
// memory when it cannot be) -> running again on Resume, once what was kept is
// written. A job while it runs: starting -> (cannot start: needs attention; keyring
// locked: waits, and the idle checks ask the keyring, without a prompt, until it is
// unlocked) | preparing (backend, new folder) -> uploading -> completing. A write to
// the job's own files that fails for another reason than a full disk (a folder of
// another user) stops that job only: it needs attention with the reason, kept in
// memory while its record cannot be written, and the run goes on with the next job.
class BackgroundUploader : private UploadObserver {
public:
    // The pipeline, replaceable in tests: UploadPipeline::runUploads by default.
    using Pipeline =
        std::function<void(UploadItemStream&, const UploadContext&, UploadObserver&, std::stop_token)>;

    // The executor and the clock must outlive the runner.
    BackgroundUploader(SettingsStore& settings, MainExecutor& main, Clock& clock = SystemClock::shared());
    // Cancels the run and the timers, drops steps not yet run, joins every thread.
    ~BackgroundUploader() override;
    BackgroundUploader(const BackgroundUploader&) = delete;
    BackgroundUploader& operator=(const BackgroundUploader&) = delete;

    // Replaceable actions (set before the first refresh).
    std::function<void()> onQueueEmpty = [] {};
    // Run on the run loop's or a retry's thread, never the main thread. By default
    // the originals go to the user's Trash, and the library's photos and videos to
    // the Trash once confirmDeletion agrees.
    std::function<TrashResult(const std::vector<OriginalFile>&)> moveToTrash;
    std::function<PhotosRemovalResult(const std::vector<PhotosMatch>&)> removeFromPhotos;
    // Asks the user before photos and videos leave the Pictures and Videos folders:
    // true lets them go. Called on the Photos action's thread, which waits for the
    // answer. Declines until the application sets it, so nothing leaves unasked.
    std::function<bool(const std::vector<LibraryAsset>&)> confirmDeletion = [](const auto&) { return false; };
    std::function<void(const std::string& title, const std::string& body)> postNotification;
    std::shared_ptr<const MediaConverter> converter;
    Pipeline pipeline;
    // The lock of the one process that runs the queue, held while a run lasts; none
    // while another program holds it. QueueStore::tryLockRunner by default; a program
    // that holds the lock for its whole life hands its own instead.
    std::function<std::shared_ptr<const void>()> lockRunner;
    // Where folders are opened: the desktop's file manager by default.
    std::shared_ptr<Workspace> workspace;

    // Called on the main thread after any published value changed.
    void subscribe(std::function<void()> observer) { observers_.push_back(std::move(observer)); }

    // Published state. The jobs as last read, in queue order, with what could not be
    // written yet in their place.
    const std::vector<JobSummary>& jobs() const { return jobs_; }
    const std::optional<Uuid>& currentJobID() const { return currentJobID_; }
    bool isPaused() const { return isPaused_; }
    int doneCount() const { return doneCount_; }
    int failedCount() const { return failedCount_; }
    int batchCount() const { return batchCount_; }
    const std::map<Uuid, std::string>& activeNames() const { return activeNames_; }
    double overallProgress() const { return overallProgress_; }
    std::int64_t sentBytes() const { return sentBytes_; }
    double bytesPerSecond() const { return bytesPerSecond_; }
    const std::optional<std::string>& lastSummary() const { return lastSummary_; }
    const std::optional<PhotosRemovalResult>& lastRemoval() const { return lastRemoval_; }
    const std::optional<TrashResult>& lastTrash() const { return lastTrash_; }
    const std::vector<OriginalFile>& pendingTrash() const { return pendingTrash_; }
    bool pendingTrashNeedsPermission() const { return pendingTrashNeedsPermission_; }
    bool isRunning() const { return run_.has_value(); }
    // No job starts until the keyring is unlocked: one found it locked and waits.
    bool waitsForKeyring() const { return !waitingForKeyring_.empty(); }
    // When the idle timer set last ends; none while no timer is pending (its check
    // has ended, or a run stopped it). Tests move their clock past it.
    const std::optional<Clock::TimePoint>& idleDeadline() const { return idleDeadline_; }
    const MenuBarState& menuBar() const { return menuBar_; }
    // The queue's files are being read or written for an operation below (a refresh,
    // Retry, Discard, Resume); its effect follows once that is done.
    bool queueWorkPending() const { return store_.pending() > 0; }

    // The panel's lists, kept from jobs() as it changes: the current job (none when
    // the last reading does not hold it), the others that wait, and those that need
    // attention, in queue order.
    const JobSummary* activeJob() const { return active_ ? &jobs_[*active_] : nullptr; }
    const std::vector<JobSummary>& waitingJobs() const { return waiting_; }
    const std::vector<JobSummary>& jobsNeedingAttention() const { return attention_; }

    // Reads the queue again (on the worker) and then starts a run when one can start.
    void refresh();
    // For QueueStore::setQueueChangedHandler: a job held back after its record could
    // not be saved or removed is taken again, then refresh(); does nothing once the
    // runner is gone.
    std::function<void()> queueChangedHandler();
    void pause();
    void resume();
    void retry(const Uuid& jobID);
    // The jobs waiting for the keyring start again: the keyring is asked, with its
    // unlock prompt.
    void askKeyringAgain();
    void discard(const Uuid& jobID);
    void addPendingTrash(const std::vector<OriginalFile>& originals, bool needsPermission);
    void retryPendingTrash();
    void clearPendingTrash();
    // Opens the file manager on the folder of the first original waiting for the
    // Trash; nothing while none waits. Throws WorkspaceError.
    void openFilesAndFoldersSettings();

    // "<original> → <uploaded>" when both totals are known, differ and something was
    // uploaded; none otherwise.
    static std::optional<std::string> bytesText(const QueuedJob& job);
    // The share of the job done: files in flight by their fractions, done and failed
    // ones whole; 0 for an empty batch.
    static double progressFraction(double inFlight, int done, int failed, int batch);
    // The next speed from a sample `elapsed` seconds after the last one: the plain
    // rate (never negative) when the current speed is 0, else 0.4 of it and 0.6 of
    // the current speed.
    static double smoothedRate(double current, std::int64_t sentNow, std::int64_t sentBefore, double elapsed);

    // Steps the run loop and the timers take; public for tests.
    void startIdleTimer();
    void startTicker();
    void updateProgress();
    void updateMenuBar();

private:
    struct TickerSample;
    struct Load;
    // The queue as read on a worker, for the main thread.
    struct QueueReading {
        std::vector<JobSummary> jobs;
        std::vector<OriginalFile> pendingTrash;
    };
    static QueueReading summarize(const std::vector<QueuedJob>& jobs);

    // UploadObserver, called from the files' threads.
    bool isAborted() override;
    void itemStarted(const UploadItem& item, bool converting) override;
    void itemUploading(const Uuid& id, const std::string& name) override;
    void itemSucceeded(const UploadItem& item, const UploadItem& uploaded,
                       const std::optional<std::string>& note) override;
    void itemFailed(const UploadItem& item, const std::string& message, bool unauthorized,
                    const std::optional<std::string>& note) override;

    // Main thread.
    void changed();
    // Reads the queue on the worker, publishes it, then runs `then`: after a load that
    // began after this call (a load not begun yet takes several requests).
    void reloadThen(std::function<void()> then);
    void postStoreWork(SerialWorker::Work work);
    void publish(QueueReading reading);
    // The summary of a job whose state changed in memory, in place of the one read.
    void publishJob(const QueuedJob& job);
    // Keeps the panel's lists current after jobs_ or currentJobID_ changed.
    void publishLists();
    // The tail of a refresh, once the queue was read.
    void runIfRunnable();
    // False, and no run, when another program runs the queue.
    bool startRun();
    void endRun(bool cancelled);
    void idleExpired(std::uint64_t timer);
    void idleChecked();
    void stopIdleTimer();
    // At the idle check while jobs wait for the keyring: once it is unlocked they run.
    void checkKeyring();
    void tick(TickerSample& sample);
    void recordSuccess(const UploadItem& item, const UploadItem& uploaded);
    void recordFailure(const Uuid& fileID, const std::string& message, bool unauthorized);
    // A job that could not be saved: held back, with its last state kept here.
    void holdBack(QueuedJob job, const QueueError& failure);
    // The disk is full: the run pauses, so that nothing more is uploaded that could
    // not be recorded, and the user is told why.
    void pauseForQueueWrite(const std::string& reason);
    // Resume's writes of the jobs kept in memory are done.
    void resumeWritten(std::map<Uuid, QueuedJob> jobs, const std::map<Uuid, QueueError>& failures);
    void retried(const Uuid& jobID, std::optional<QueuedJob> unwritten, const std::optional<QueueError>& failure);
    void notify(const std::string& title, const std::string& body);
    // A full disk keeps the queue paused until Resume.
    void notifyPaused(const std::string& reason);
    // Nothing goes on by itself: the job waits for Retry.
    void notifyNeedsRetry(const std::string& title, const std::string& reason);
    bool isRunnable(const JobSummary& job) const;

    // The run loop's thread.
    void runLoop(std::stop_token stop);
    void process(QueuedJob job, std::stop_token stop);
    // The job waits for the user with `reason` (needs attention), who is told.
    void cannotStart(QueuedJob job, const std::string& reason);
    // The job needs the user's Retry: saved so, or kept in memory, and `title` tells why.
    void stopForUser(QueuedJob job, const char* title, const std::string& reason);
    // A write for the job failed: a full disk pauses the queue, anything else stops
    // the job (cannotStart).
    void writeFailed(QueuedJob job, const QueueError& failure);
    // Writes the job; when that fails it is held back (on the main thread) and the
    // failure returned.
    std::optional<QueueError> saveFromRun(const QueuedJob& job);
    // The keyring stayed locked: the job waits, held back, for checkKeyring().
    void waitForKeyring(QueuedJob job, bool keptInMemory);
    void complete(std::stop_token stop);
    bool onMain(std::function<void()> step) { return calls_.run(std::move(step)); }

    SettingsStore& settings_;
    MainExecutor& main_;
    Clock& clock_;
    MainThreadCalls calls_;
    std::shared_ptr<ProgressBoard> board_ = std::make_shared<ProgressBoard>();
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::unique_ptr<DesktopNotifier> notifier_;
    MenuBarState menuBar_;
    std::vector<std::function<void()>> observers_;

    std::vector<JobSummary> jobs_;
    std::optional<std::size_t> active_;
    std::vector<JobSummary> waiting_;
    std::vector<JobSummary> attention_;
    std::optional<Uuid> currentJobID_;
    bool isPaused_ = false;
    int doneCount_ = 0;
    int failedCount_ = 0;
    int batchCount_ = 0;
    std::map<Uuid, std::string> activeNames_;
    double overallProgress_ = 0;
    std::int64_t sentBytes_ = 0;
    double bytesPerSecond_ = 0;
    std::optional<std::string> lastSummary_;
    std::optional<PhotosRemovalResult> lastRemoval_;
    std::optional<TrashResult> lastTrash_;
    std::vector<OriginalFile> pendingTrash_;
    bool pendingTrashNeedsPermission_ = false;

    std::optional<std::stop_source> run_;
    std::shared_ptr<const void> runnerLock_;
    std::optional<std::stop_source> ticker_;
    std::optional<std::stop_source> idle_;
    std::optional<Clock::TimePoint> idleDeadline_;
    // Counts the idle timers set and stopped: a check that a later timer or a run
    // replaced does nothing.
    std::uint64_t idleTimer_ = 0;
    // The load not begun yet that further requests join.
    std::shared_ptr<Load> queuedLoad_;
    bool resuming_ = false;
    // Jobs whose Retry is being written.
    std::set<Uuid> retrying_;
    std::optional<RunningJob> currentJob_;
    bool aborted_ = false;
    // The job the pipeline runs: set by the run loop before the files' threads start,
    // read by their success hooks.
    Uuid pipelineJobID_;
    bool trashRetryRunning_ = false;
    // Jobs whose record could not be saved or removed: not run again until a
    // queue-changed signal, Retry or the next launch.
    std::set<Uuid> heldBack_;
    // The last state of held-back jobs whose save failed (uploads done, a folder
    // made): written at Resume or Retry before they run again, so that nothing
    // recorded only here is uploaded or made again.
    std::map<Uuid, QueuedJob> unsaved_;
    // Stops the pipeline's job at once when an upload cannot be recorded; the
    // run's stop stops it too. Set by the run loop before the files' threads start.
    std::stop_source pipelineStop_;
    // Why the pipeline's job stopped when an upload could not be recorded (not for
    // a full disk, which pauses the queue): the job then waits for the user.
    std::optional<std::string> jobWriteFailure_;
    // Jobs held back because the keyring stayed locked.
    std::set<Uuid> waitingForKeyring_;

    // Last: joined first, while everything above still exists.
    SerialWorker store_{main_};
    ThreadSet threads_;
};

}  // namespace kestrum
