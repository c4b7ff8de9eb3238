#include "queue/runner/queue_worker.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <utility>

#include "core/diagnostics_log.h"
#include "queue/background_uploader.h"
#include "queue/queue_store.h"
#include "queue/runner/originals_removal.h"
#include "queue/runner/runner_texts.h"

namespace kestrum {

namespace {

using namespace std::chrono_literals;

constexpr auto kIdleDelay = 6s;
constexpr auto kTickInterval = 400ms;

bool folderExists(const Uuid& jobID) {
    const auto folder = QueueStore::jobDirectory(jobID);
    std::error_code error;
    return folder && std::filesystem::exists(*folder, error);
}

}  // namespace

QueueWorker::QueueWorker(SettingsStore& settings, Clock& clock, const RunnerActions& actions, Outlet outlet)
    : settings_(settings), clock_(clock), actions_(actions), outlet_(std::move(outlet)) {}

QueueWorker::~QueueWorker() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    // The worker's thread has ended after its step: its state is this thread's now.
    // The run and the timers are asked to stop; they find the worker stopped, and end.
    if (run_) run_->stop.request_stop();
    stopTicker();
    stopIdleTimer();
    threads_.joinAll();
}

// ---- The step loop ----

void QueueWorker::post(std::function<void()> step) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || ended_) return;
        steps_.push_back(std::move(step));
        if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
    }
    changed_.notify_all();
}

bool QueueWorker::call(const std::function<void()>& step) {
    bool done = false;
    std::unique_lock lock(mutex_);
    if (stopping_ || ended_) return false;
    steps_.push_back([this, &step, &done] {
        step();
        {
            std::lock_guard lock(mutex_);
            done = true;
        }
        changed_.notify_all();
    });
    if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
    changed_.notify_all();
    changed_.wait(lock, [&] { return done || ended_; });
    return done;
}

void QueueWorker::action(std::function<void()> step) {
    post([this, step = std::move(step)] {
        step();
        ++actionsDone_;
        publishNow();
    });
}

void QueueWorker::loop() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (!steps_.empty()) {
            auto step = std::move(steps_.front());
            steps_.pop_front();
            lock.unlock();
            step();
            step = nullptr;
            lock.lock();
            continue;
        }
        if (!publishDue_) {
            changed_.wait(lock);
            continue;
        }
        if (std::chrono::steady_clock::now() < *publishDue_) {
            changed_.wait_until(lock, *publishDue_);
            continue;
        }
        lock.unlock();
        // A summary still on its way to the main thread holds back the next.
        if (!dirty_) publishDue_.reset();
        else if (inFlight_.load() > 0) publishDue_ = std::chrono::steady_clock::now() + publishInterval;
        else publishNow();
        lock.lock();
    }
    ended_ = true;
    auto dropped = std::move(steps_);
    steps_.clear();
    lock.unlock();
    changed_.notify_all();
}

// ---- The user's actions ----

void QueueWorker::refresh() {
    action([this] { doRefresh(); });
}

void QueueWorker::queueChanged() {
    action([this] {
        states_.keyringUnlocked();
        doRefresh();
    });
}

void QueueWorker::pause() {
    action([this] {
        if (pause_ != Pause::none) return;
        pause_ = Pause::byUser;
        if (run_) run_->stop.request_stop();
    });
}

void QueueWorker::resume() {
    action([this] { doResume(); });
}

void QueueWorker::retry(const Uuid& jobID) {
    action([this, jobID] { doRetry(jobID); });
}

void QueueWorker::askKeyringAgain() {
    action([this] {
        states_.keyringUnlocked();
        doRefresh();
    });
}

void QueueWorker::discard(const Uuid& jobID) {
    action([this, jobID] { doDiscard(jobID); });
}

void QueueWorker::addPendingTrash(std::vector<OriginalFile> originals, bool needsPermission) {
    auto more = std::make_shared<std::vector<OriginalFile>>(std::move(originals));
    action([this, more, needsPermission] { doAddPendingTrash(std::move(*more), needsPermission); });
}

void QueueWorker::retryPendingTrash() {
    action([this] { doRetryPendingTrash(); });
}

void QueueWorker::clearPendingTrash() {
    action([this] { doClearPendingTrash(); });
}

// ---- Worker steps ----

void QueueWorker::doRefresh() {
    read();
    runIfRunnable();
}

void QueueWorker::read() {
    // The running job and the held ones are known better here than on disk.
    states_.read(QueueStore::survey(states_.keptInMemory()));
    next_.pendingTrash = std::make_shared<const std::vector<OriginalFile>>(QueueStore::loadPendingTrash());
    notifyUnreadable();
}

void QueueWorker::runIfRunnable() {
    // A paused queue starts neither a run nor the idle timer.
    if (run_ || pause_ != Pause::none) return;
    if (states_.hasRunnable() && startRun()) {
        stopIdleTimer();
        return;
    }
    // With jobs left the timer does not quit; it does once another runner has
    // emptied the queue.
    startIdleTimer();
}

bool QueueWorker::startRun() {
    std::shared_ptr<const void> lock;
    try {
        lock = actions_.lockRunner();
    } catch (const std::exception& error) {
        log(std::string("queue: can't take the runner's lock: ") + error.what());
        return false;
    }
    if (!lock) {
        // Tried again at the next queue change, idle check, launch or Resume.
        log("queue: another program is running the queue; waiting");
        return false;
    }
    run_.emplace();
    run_->lock = std::move(lock);
    RunLoop::Owner& owner = *this;
    auto loop = std::make_shared<RunLoop>(owner, settings_, actions_, board_);
    threads_.start([loop, stop = run_->stop.get_token()] { loop->run(stop); });
    return true;
}

void QueueWorker::endRun(bool cancelled) {
    run_.reset();
    stopTicker();
    next_.currentJobID.reset();
    if (pause_ == Pause::none) {
        // The queue is read again: a job handed over after the run last looked starts
        // the next run. Also the way on after a Resume while the paused run wound down.
        doRefresh();
        return;
    }
    read();
    if (!cancelled) startIdleTimer();
}

void QueueWorker::doResume() {
    if (pause_ == Pause::none) {
        doRefresh();
        return;
    }
    // What could not be written goes first: while a full disk still keeps it from
    // being written, the queue stays paused rather than upload what it could not record.
    std::optional<std::string> fullDisk;
    for (const auto& id : states_.held()) {
        const auto* job = states_.find(id);
        if (!job || !job->unsaved) continue;
        // A job removed since is not brought back.
        if (!folderExists(id)) {
            states_.remove(id);
            continue;
        }
        QueuedJob record = *job->unsaved;
        const auto failure = QueueStore::trySave(record);
        if (!failure) {
            states_.recorded(record);
            continue;
        }
        if (failure->code() == QueueErrorCode::diskFull) {
            if (!fullDisk) fullDisk = failure->description();
            continue;
        }
        if (!record.needsAttention) {
            // Not a full disk: this job's own trouble, which the others do not wait for.
            record.needsAttention = true;
            record.lastError = failure->description();
            notify("Upload didn't start", RunnerTexts::needsRetry(failure->description()));
        }
        states_.hold(std::move(record), failure->description(), false);
    }
    if (fullDisk) {
        log("queue: still paused: " + *fullDisk);
        pause_ = Pause::byFullDisk;
        notify("Upload paused", RunnerTexts::pausedUntilResume(*fullDisk));
        return;
    }
    pause_ = Pause::none;
    doRefresh();
}

void QueueWorker::doRetry(const Uuid& jobID) {
    const auto* known = states_.find(jobID);
    if (known && (known->summary.state == JobState::running || known->summary.state == JobState::unreadable)) return;
    QueuedJob record;
    if (known && known->unsaved) {
        // What could not be written is ahead of its record; a job removed since is not brought back.
        if (!folderExists(jobID)) {
            states_.remove(jobID);
            return;
        }
        record = *known->unsaved;
    } else {
        try {
            auto loaded = QueueStore::load(jobID);
            if (!loaded) return;  // not in the queue: nothing, not even a refresh
            record = std::move(*loaded);
        } catch (const QueueError& error) {
            states_.unreadable(jobID, error.description());
            return;
        }
    }
    record.needsAttention = false;
    record.lastError.reset();
    for (auto& file : record.files) file.error.reset();
    if (const auto failure = QueueStore::trySave(record)) {
        // Still not written: it keeps waiting for the user, now with this reason.
        record.needsAttention = true;
        record.lastError = failure->description();
        states_.hold(std::move(record), failure->description(), false);
    } else {
        states_.recorded(record);
    }
    // Asked by the user: the keyring is asked again too.
    states_.keyringUnlocked();
    doRefresh();
}

void QueueWorker::doDiscard(const Uuid& jobID) {
    // The job being processed (or winding down) cannot be discarded.
    if (next_.currentJobID == jobID) return;
    std::optional<std::string> failed;
    try {
        QueueStore::discard(jobID);
        states_.remove(jobID);
    } catch (const QueueError& error) {
        log("job " + jobID.text().substr(0, 8) + " couldn't be discarded: " + error.description());
        failed = error.description();
    }
    read();
    // Kept, with its buttons and the reason.
    if (failed) states_.discardFailed(jobID, *failed);
    if (states_.jobs().empty()) startIdleTimer();  // also while paused
}

void QueueWorker::setPendingTrash(std::vector<OriginalFile> list) {
    QueueStore::savePendingTrash(list);
    next_.pendingTrash = std::make_shared<const std::vector<OriginalFile>>(std::move(list));
}

void QueueWorker::doAddPendingTrash(std::vector<OriginalFile> originals, bool needsPermission) {
    // The list on disk, not the one shown: another step may have changed it.
    auto list = QueueStore::loadPendingTrash();
    OriginalsRemoval::merge(list, originals);
    setPendingTrash(std::move(list));
    next_.pendingTrashNeedsPermission = needsPermission;
}

void QueueWorker::doRetryPendingTrash() {
    // One attempt at a time: a second would move the same originals again.
    if (trashRetryRunning_) return;
    auto attempted = std::make_shared<const std::vector<OriginalFile>>(QueueStore::loadPendingTrash());
    if (attempted->empty()) return;
    trashRetryRunning_ = true;
    threads_.start([this, attempted] {
        log("retrying Trash for " + std::to_string(attempted->size()) + " originals");
        auto result = std::make_shared<TrashResult>();
        try {
            *result = actions_.moveToTrash(*attempted);
        } catch (const std::exception& error) {
            // A replaced action that throws moved nothing: every original stays listed.
            result->failed = static_cast<int>(attempted->size());
            result->failedFiles = *attempted;
            result->error = error.what();
        }
        post([this, attempted, result] {
            trashRetried(*attempted, *result);
            publishNow();
        });
    });
}

void QueueWorker::trashRetried(const std::vector<OriginalFile>& attempted, const TrashResult& result) {
    trashRetryRunning_ = false;
    // Originals a job added while this attempt ran stay listed with the failures.
    setPendingTrash(OriginalsRemoval::afterAttempt(result, attempted, QueueStore::loadPendingTrash()));
    next_.pendingTrashNeedsPermission = result.permissionDenied;
    next_.lastTrash = result;
    if (next_.pendingTrash->empty() && states_.jobs().empty() && !run_) startIdleTimer();
}

void QueueWorker::doClearPendingTrash() {
    setPendingTrash({});
    next_.pendingTrashNeedsPermission = false;
    if (states_.jobs().empty() && !run_) startIdleTimer();
}

void QueueWorker::pauseForFullDisk(const std::string& reason) {
    if (pause_ != Pause::none) return;
    log("queue: paused: " + reason);
    pause_ = Pause::byFullDisk;
    if (run_) run_->stop.request_stop();
    notify("Upload paused", RunnerTexts::pausedUntilResume(reason));
}

// ---- Timers ----

void QueueWorker::startIdleTimer() {
    stopIdleTimer();
    idle_.emplace();
    // Counted from now, however late the timer's thread starts to wait.
    const auto deadline = clock_.now() + kIdleDelay;
    next_.idleDeadline = deadline;
    threads_.start([this, deadline, timer = idleTimer_, stop = idle_->get_token()] {
        if (!clock_.sleepUntil(deadline, stop)) return;
        post([this, timer] { idleExpired(timer); });
    });
}

void QueueWorker::stopIdleTimer() {
    ++idleTimer_;
    if (idle_) idle_->request_stop();
    idle_.reset();
    next_.idleDeadline.reset();
}

void QueueWorker::idleExpired(std::uint64_t timer) {
    if (timer != idleTimer_) return;
    if (!run_ && pause_ == Pause::none && states_.waitsForKeyring()) {
        // Only the keyring is asked, without a prompt: the queue is not read again
        // while nothing can start.
        checkKeyring();
        return;
    }
    next_.idleDeadline.reset();
    // The files, not what was last read: another program may have added a job.
    read();
    if (!run_ && pause_ == Pause::none && states_.hasRunnable()) {
        // Jobs that wait for the runner's lock: run once it is free, or look again at
        // the next idle check while the other program still holds it.
        runIfRunnable();
    } else if (!run_ && states_.jobs().empty() && next_.pendingTrash->empty()) {
        next_.lastSummary.reset();
        publishNow();
        outlet_.queueEmpty();
        return;
    }
    publishNow();
}

void QueueWorker::checkKeyring() {
    // Asked on a thread, without a prompt: the user unlocks the keyring in their own time.
    threads_.start([this] {
        const bool locked = settings_.keyringLocked();
        post([this, locked] {
            if (locked) {
                startIdleTimer();
            } else {
                next_.idleDeadline.reset();
                states_.keyringUnlocked();
                doRefresh();
            }
            publishNow();
        });
    });
}

void QueueWorker::startTicker() {
    stopTicker();
    ticker_.emplace();
    sample_ = {clock_.now(), 0};
    threads_.start([this, generation = tickerGeneration_, stop = ticker_->get_token()] {
        do {
            post([this, generation] {
                if (generation == tickerGeneration_) tick();
            });
        } while (clock_.sleepFor(kTickInterval, stop));
    });
}

void QueueWorker::stopTicker() {
    ++tickerGeneration_;
    if (ticker_) ticker_->request_stop();
    ticker_.reset();
}

void QueueWorker::tick() {
    updateProgress();
    const auto now = clock_.now();
    const double elapsed = std::chrono::duration<double>(now - sample_.time).count();
    if (elapsed >= 1.0) {
        next_.bytesPerSecond = BackgroundUploader::smoothedRate(next_.bytesPerSecond, next_.sentBytes, sample_.bytes, elapsed);
        sample_.bytes = next_.sentBytes;
        sample_.time = now;
    }
    publishSoon();
}

void QueueWorker::updateProgress() {
    const auto snapshot = board_->snapshot();
    next_.sentBytes = snapshot.bytesSent;
    double inFlight = 0;
    for (const auto& [id, fraction] : snapshot.fractions) inFlight += fraction;
    next_.overallProgress = BackgroundUploader::progressFraction(inFlight, next_.doneCount, next_.failedCount, next_.batchCount);
}

// ---- What goes to the main thread ----

void QueueWorker::notify(const std::string& title, const std::string& body) { outlet_.notify(title, body); }

void QueueWorker::notifyUnreadable() {
    for (const auto& job : states_.jobs()) {
        if (job.summary.state != JobState::unreadable || !toldUnreadable_.insert(job.summary.id).second) continue;
        const auto folder = QueueStore::jobDirectory(job.summary.id);
        notify("Upload didn't start", RunnerTexts::sentence(job.summary.lastError.value_or("")) + " Its files are in " +
                                          (folder ? folder->string() : job.summary.id.text()) +
                                          "; open the Kestrum menu to discard them.");
    }
}

void QueueWorker::publishSoon() {
    dirty_ = true;
    if (!publishDue_) publishDue_ = std::max(lastPublished_ + publishInterval, std::chrono::steady_clock::now());
}

void QueueWorker::publishNow() {
    auto snapshot = std::make_shared<RunnerSnapshot>(next_);
    snapshot->sequence = ++sequence_;
    snapshot->actionsDone = actionsDone_;
    auto jobs = std::make_shared<std::vector<JobSummary>>();
    auto waiting = std::make_shared<std::vector<JobSummary>>();
    auto attention = std::make_shared<std::vector<JobSummary>>();
    jobs->reserve(states_.jobs().size());
    for (const auto& job : states_.jobs()) {
        const JobSummary& summary = job.summary;
        if (summary.id == next_.currentJobID && !snapshot->active) snapshot->active = jobs->size();
        if (summary.needsAttention) {
            attention->push_back(summary);
        } else if (summary.id != next_.currentJobID) {
            waiting->push_back(summary);
        }
        jobs->push_back(summary);
    }
    snapshot->jobs = std::move(jobs);
    snapshot->waiting = std::move(waiting);
    snapshot->attention = std::move(attention);
    snapshot->running = run_.has_value();
    snapshot->paused = pause_ != Pause::none;
    snapshot->waitsForKeyring = states_.waitsForKeyring();
    dirty_ = false;
    publishDue_.reset();
    lastPublished_ = std::chrono::steady_clock::now();
    inFlight_.fetch_add(1);
    outlet_.publish(std::move(snapshot));
}

// ---- What a run reports (RunLoop::Owner) ----

std::optional<Uuid> QueueWorker::next() {
    std::optional<Uuid> id;
    call([this, &id] {
        // A run told to stop (a Pause, even one since resumed) takes no other job: it
        // ends, and the next run starts afresh.
        if (!run_ || pause_ != Pause::none || run_->stop.stop_requested()) return;
        id = states_.start();
        if (id) next_.currentJobID = id;
        publishNow();
    });
    return id;
}

void QueueWorker::begun(const JobSummary& job, int files) {
    post([this, job, files] {
        states_.update(job.id, [&](JobSummary& summary) {
            summary.destinationName = job.destinationName;
            summary.filesLeft = job.filesLeft;
            summary.originalCount = job.originalCount;
        });
        next_.doneCount = 0;
        next_.failedCount = 0;
        next_.batchCount = files;
        next_.activeNames.clear();
        startTicker();
        publishNow();
    });
}

void QueueWorker::destinationMade(const Uuid& job, const std::string& name) {
    post([this, job, name] {
        states_.update(job, [&](JobSummary& summary) { summary.destinationName = name; });
        publishNow();
    });
}

void QueueWorker::fileInFlight(const Uuid& file, const std::string& name) {
    post([this, file, name] {
        next_.activeNames[file] = name;
        publishSoon();
    });
}

void QueueWorker::fileEnded(const Uuid& file, bool uploaded) {
    post([this, file, uploaded] {
        next_.activeNames.erase(file);
        if (uploaded) {
            ++next_.doneCount;
            if (next_.currentJobID) {
                states_.update(*next_.currentJobID, [](JobSummary& summary) {
                    if (summary.filesLeft > 0) --summary.filesLeft;
                });
            }
        } else {
            ++next_.failedCount;
        }
        publishSoon();
    });
}

void QueueWorker::diskFull(const std::string& reason) {
    post([this, reason] {
        pauseForFullDisk(reason);
        publishNow();
    });
}

void QueueWorker::trashFailed(std::vector<OriginalFile> originals, bool permissionDenied) {
    auto failed = std::make_shared<std::vector<OriginalFile>>(std::move(originals));
    post([this, failed, permissionDenied] {
        doAddPendingTrash(std::move(*failed), permissionDenied);
        publishNow();
    });
}

void QueueWorker::ended(RunLoop::JobEnd end) {
    auto ending = std::make_shared<RunLoop::JobEnd>(std::move(end));
    post([this, ending] { apply(std::move(*ending)); });
}

void QueueWorker::apply(RunLoop::JobEnd end) {
    updateProgress();
    if (end.fullDisk) pauseForFullDisk(*end.fullDisk);
    const bool waitedForKeyring = states_.waitsForKeyring();
    const std::string reason = end.reason.value_or("");
    if (!end.state) {
        states_.remove(end.id);
    } else if (*end.state == JobState::heldByWriteFailure && end.record) {
        states_.hold(std::move(*end.record), reason, end.heldForFullDisk);
    } else if (*end.state == JobState::waitingForKeyring) {
        states_.waitForKeyring(end.id, reason);
        // Not failed: the jobs go on once the keyring is unlocked. Said once, not once per job.
        if (!waitedForKeyring) notify("Upload paused", reason);
    } else if (*end.state == JobState::unreadable) {
        states_.unreadable(end.id, reason);
        notifyUnreadable();
    } else if (end.record) {
        states_.recorded(*end.record, *end.state);
    } else {
        states_.requeue(end.id);
    }
    if (end.notification) notify(end.notification->first, end.notification->second);
    if (end.completed) {
        next_.lastSummary = std::move(end.lastSummary);
        next_.lastRemoval = std::move(end.lastRemoval);
        next_.lastTrash = std::move(end.lastTrash);
    }
    publishNow();
}

void QueueWorker::runEnded(bool cancelled) {
    post([this, cancelled] {
        endRun(cancelled);
        publishNow();
    });
}

}  // namespace kestrum
