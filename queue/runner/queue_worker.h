#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/thread_set.h"
#include "core/progress_board.h"
#include "core/settings_store.h"
#include "platform/system/uuid.h"
#include "queue/original_file.h"
#include "queue/photos_removal_result.h"
#include "queue/runner/job_states.h"
#include "queue/runner/run_loop.h"
#include "queue/runner/runner_actions.h"
#include "queue/runner/runner_snapshot.h"
#include "queue/trash_result.h"

namespace kestrum {

// The queue's worker: the one thread that owns what the queue runner knows (each
// job's state, the queue's pause, the originals waiting for the Trash, the last
// results, a run's progress) and changes it, one step at a time in the order the
// steps come: the user's actions from the main thread, what a run reports, the
// timers. It reads and writes the queue's files for those steps; a run processes
// its jobs on a thread of its own. After each change it publishes a summary
// (RunnerSnapshot) for the main thread: at once for a change of state, and for the
// changes of a file in flight at most every publishInterval, and only once the main
// thread has shown the summary before.
class QueueWorker : private RunLoop::Owner {
public:
    // Where the worker's results go; the runner posts each to the main thread.
    struct Outlet {
        std::function<void(std::shared_ptr<const RunnerSnapshot>)> publish;
        std::function<void(const std::string& title, const std::string& body)> notify;
        std::function<void()> queueEmpty;
    };

    static constexpr std::chrono::milliseconds publishInterval{100};

    QueueWorker(SettingsStore& settings, Clock& clock, const RunnerActions& actions, Outlet outlet);
    // Stops the run and the timers, drops the steps not begun, and joins every thread.
    ~QueueWorker() override;
    QueueWorker(const QueueWorker&) = delete;
    QueueWorker& operator=(const QueueWorker&) = delete;

    // The user's actions and the program's signals, from the main thread: each is
    // done on the worker in the order given, and counted in the summaries
    // (RunnerSnapshot::actionsDone).
    void refresh();
    // A queue-changed signal: the jobs waiting for the keyring ask it again, then refresh.
    void queueChanged();
    void pause();
    // Writes the jobs held in memory first: while the disk is still full the queue stays paused.
    void resume();
    void retry(const Uuid& jobID);
    void askKeyringAgain();
    void discard(const Uuid& jobID);
    void addPendingTrash(std::vector<OriginalFile> originals, bool needsPermission);
    void retryPendingTrash();
    void clearPendingTrash();
    // The main thread has shown a summary (or dropped it as older).
    void shown() { inFlight_.fetch_sub(1); }

private:
    enum class Pause { none, byUser, byFullDisk };
    struct TickerSample {
        Clock::TimePoint time;
        std::int64_t bytes = 0;
    };

    // The step loop.
    void post(std::function<void()> step);
    // From another thread: runs `step` on the worker and waits for it; false once
    // the worker has stopped.
    bool call(const std::function<void()>& step);
    void action(std::function<void()> step);
    void loop();

    // Worker steps.
    void doRefresh();
    void read();
    void runIfRunnable();
    bool startRun();
    void doResume();
    void doRetry(const Uuid& jobID);
    void doDiscard(const Uuid& jobID);
    void doAddPendingTrash(std::vector<OriginalFile> originals, bool needsPermission);
    void doRetryPendingTrash();
    void trashRetried(const std::vector<OriginalFile>& attempted, const TrashResult& result);
    void doClearPendingTrash();
    void setPendingTrash(std::vector<OriginalFile> list);
    void pauseForFullDisk(const std::string& reason);
    void startIdleTimer();
    void stopIdleTimer();
    void idleExpired(std::uint64_t timer);
    void checkKeyring();
    void startTicker();
    void stopTicker();
    void tick();
    void updateProgress();
    void notify(const std::string& title, const std::string& body);
    // Tells the user of jobs that cannot be read, once each.
    void notifyUnreadable();
    void publishNow();
    void publishSoon();

    // RunLoop::Owner, called from the run's threads.
    std::optional<Uuid> next() override;
    void begun(const JobSummary& job, int files) override;
    void destinationMade(const Uuid& job, const std::string& name) override;
    void fileInFlight(const Uuid& file, const std::string& name) override;
    void fileEnded(const Uuid& file, bool uploaded) override;
    void diskFull(const std::string& reason) override;
    void trashFailed(std::vector<OriginalFile> originals, bool permissionDenied) override;
    void ended(RunLoop::JobEnd end) override;
    void runEnded(bool cancelled) override;
    void apply(RunLoop::JobEnd end);
    void endRun(bool cancelled);

    SettingsStore& settings_;
    Clock& clock_;
    const RunnerActions& actions_;
    Outlet outlet_;
    std::shared_ptr<ProgressBoard> board_ = std::make_shared<ProgressBoard>();

    // The worker's own state, touched on its thread only. What the next summary
    // says beyond the jobs' lists and the flags below is kept as that summary says it.
    RunnerSnapshot next_;
    JobStates states_;
    Pause pause_ = Pause::none;
    TickerSample sample_;
    bool trashRetryRunning_ = false;
    std::set<Uuid> toldUnreadable_;

    struct Run {
        std::stop_source stop;
        std::shared_ptr<const void> lock;
    };
    std::optional<Run> run_;
    std::optional<std::stop_source> ticker_;
    std::uint64_t tickerGeneration_ = 0;
    std::optional<std::stop_source> idle_;
    std::optional<Clock::TimePoint> idleDeadline_;
    // Counts the idle timers set and stopped: a check that a later timer or a run
    // replaced does nothing.
    std::uint64_t idleTimer_ = 0;

    std::uint64_t sequence_ = 0;
    std::uint64_t actionsDone_ = 0;
    bool dirty_ = false;
    std::optional<std::chrono::steady_clock::time_point> publishDue_;
    std::chrono::steady_clock::time_point lastPublished_{};
    // Summaries posted and not shown yet.
    std::atomic<int> inFlight_{0};

    // The step queue.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> steps_;
    bool stopping_ = false;
    bool ended_ = false;
    std::thread thread_;
    // Last: joined first, while everything above still exists.
    ThreadSet threads_;
};

}  // namespace kestrum
