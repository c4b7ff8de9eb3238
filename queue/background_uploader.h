#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/main_executor.h"
#include "core/settings_store.h"
#include "platform/desktop/desktop_notifier.h"
#include "platform/system/uuid.h"
#include "queue/job_summary.h"
#include "queue/menu_bar_state.h"
#include "queue/original_file.h"
#include "queue/photos_removal_result.h"
#include "queue/queued_job.h"
#include "queue/runner/runner_actions.h"
#include "queue/runner/runner_snapshot.h"
#include "queue/trash_result.h"

namespace kestrum {

class QueueWorker;

// The application's queue runner: runs the queued jobs one at a time, earliest
// first, publishes progress and the tray's state, and tells the shell when nothing
// is left to do.
//
// Threads. What the runner knows is owned by the queue's worker, one thread that
// changes it one step at a time, in order (queue/runner/queue_worker.h): the user's
// actions, what a run reports, the timers. A run processes its jobs on a thread of
// its own (queue/runner/run_loop.h). This object lives on the main thread: it carries
// the user's actions to the worker and returns at once, and it shows the worker's
// summaries (RunnerSnapshot), dropping one older than the one it shows; the main
// thread does no file's step and reads no record.
//
// Each job is in one state (JobState), with its reason:
//   queued             read from the queue; waits its turn. -> running when the run
//                      takes it (earliest first; none while a job waits for the keyring).
//   running            the run's current job. When its processing ends:
//                      -> queued (paused: saved with what is left; or stopped before it began)
//                      -> waitingForKeyring (the keyring was locked)
//                      -> waitingForSignIn (no credential, or the service ended the session)
//                      -> needsAttention (files failed, or its new folder was refused)
//                      -> heldByWriteFailure (its record could not be written, or,
//                      all uploaded, it could not be taken out of the queue)
//                      -> unreadable (its record could not be read)
//                      -> out of the queue (all uploaded; or its folder went).
//   waitingForKeyring  -> queued when an idle check finds the keyring unlocked (it
//                      asks the keyring alone, without a prompt, and does not read the
//                      queue), at Retry, Try Again (askKeyringAgain) or a queue-changed
//                      signal (the next run asks the keyring, with its prompt).
//   waitingForSignIn, needsAttention
//                      -> queued at Retry, once written so (else heldByWriteFailure);
//                      -> out of the queue at Discard (a Discard that fails keeps the
//                      job, saying why).
//   heldByWriteFailure the job as it is now stays in memory, ahead of its record: for a
//                      full disk it waits for Resume with the queue, else for Retry.
//                      -> queued (Retry clears its failures; Resume writes it as it
//                      is, needsAttention when it waited for Retry) once written; stays
//                      held while that still fails; leaves when its folder has gone;
//                      Discard as above.
//   unreadable         its folder holds a job.json that cannot be read (another user's
//                      folder, a record cut short or over the read limit): shown with
//                      the reason (its destination and staged files when they can be
//                      read) and told once; Discard takes it out, Retry does nothing.
// Any reading of the queue (refresh, a queue-changed signal, the idle check, a run's
// end) takes jobs as their records say, except the running and held ones, which
// memory knows better and the reading leaves alone.
//
// The queue itself: idle (no run; the 6-second idle timer pending: at its end the
// queue is read, a run starts when a job can, and the queue-empty action runs when
// nothing is queued, waits or is left for the Trash) | running (one run, holding the
// runner's lock; at its end the queue is read again and the next run starts, or the
// timer) | paused (by the user's Pause, or by a full disk that kept an upload, a new
// folder or a record from being written; Pause stops the run, which saves its job;
// Resume writes the held jobs first, and stays paused while the disk is still full).
class BackgroundUploader : public RunnerActions {
public:
    // The executor and the clock must outlive the runner.
    BackgroundUploader(SettingsStore& settings, MainExecutor& main, Clock& clock = SystemClock::shared());
    // Stops the run and the timers, drops what was not shown, joins every thread.
    ~BackgroundUploader();
    BackgroundUploader(const BackgroundUploader&) = delete;
    BackgroundUploader& operator=(const BackgroundUploader&) = delete;

    // Called on the main thread after a new summary is shown.
    void subscribe(std::function<void()> observer) { observers_.push_back(std::move(observer)); }

    // The summary shown: the jobs in queue order, with their states.
    const std::vector<JobSummary>& jobs() const { return *shown_->jobs; }
    const std::optional<Uuid>& currentJobID() const { return shown_->currentJobID; }
    bool isPaused() const { return shown_->paused; }
    int doneCount() const { return shown_->doneCount; }
    int failedCount() const { return shown_->failedCount; }
    int batchCount() const { return shown_->batchCount; }
    const std::map<Uuid, std::string>& activeNames() const { return shown_->activeNames; }
    double overallProgress() const { return shown_->overallProgress; }
    std::int64_t sentBytes() const { return shown_->sentBytes; }
    double bytesPerSecond() const { return shown_->bytesPerSecond; }
    const std::optional<std::string>& lastSummary() const { return shown_->lastSummary; }
    const std::optional<PhotosRemovalResult>& lastRemoval() const { return shown_->lastRemoval; }
    const std::optional<TrashResult>& lastTrash() const { return shown_->lastTrash; }
    const std::vector<OriginalFile>& pendingTrash() const { return *shown_->pendingTrash; }
    bool pendingTrashNeedsPermission() const { return shown_->pendingTrashNeedsPermission; }
    bool isRunning() const { return shown_->running; }
    // No job starts until the keyring is unlocked: one found it locked and waits.
    bool waitsForKeyring() const { return shown_->waitsForKeyring; }
    // When the idle timer set last ends; none while no timer is pending (its check
    // has ended, or a run stopped it). Tests move their clock past it.
    const std::optional<Clock::TimePoint>& idleDeadline() const { return shown_->idleDeadline; }
    const MenuBarState& menuBar() const { return menuBar_; }
    // An action given (a refresh, Retry, Discard, Resume ...) whose effect is not
    // shown yet: the worker is doing it.
    bool queueWorkPending() const { return actionsGiven_ > shown_->actionsDone; }
    // The sequence number of the summary shown.
    std::uint64_t shownSequence() const { return shown_->sequence; }

    // The panel's lists: the current job (none when the summary does not hold it),
    // the others that wait, and those that wait for the user, in queue order.
    const JobSummary* activeJob() const { return shown_->active ? &jobs()[*shown_->active] : nullptr; }
    const std::vector<JobSummary>& waitingJobs() const { return *shown_->waiting; }
    const std::vector<JobSummary>& jobsNeedingAttention() const { return *shown_->attention; }

    // The user's actions, carried to the worker.
    // Reads the queue again and then starts a run when one can start.
    void refresh();
    // For QueueStore::setQueueChangedHandler: the jobs waiting for the keyring ask
    // it again, then refresh(); does nothing once the runner is gone.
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

    // Shows a summary of the worker's, unless it is older than the one shown.
    void show(std::shared_ptr<const RunnerSnapshot> snapshot);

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

private:
    void updateMenuBar();
    void changed();

    MainExecutor& main_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::unique_ptr<DesktopNotifier> notifier_;
    MenuBarState menuBar_;
    std::vector<std::function<void()>> observers_;
    std::shared_ptr<const RunnerSnapshot> shown_ = std::make_shared<const RunnerSnapshot>();
    std::uint64_t actionsGiven_ = 0;

    // Last: stopped and joined first, while everything above still exists.
    std::unique_ptr<QueueWorker> worker_;
};

}  // namespace kestrum
