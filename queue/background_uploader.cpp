#include "queue/background_uploader.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <unordered_map>
#include <utility>

#include "base/byte_count.h"
#include "core/diagnostics_log.h"
#include "core/kestrum_error.h"
#include "platform/desktop/credential_store.h"
#include "platform/desktop/xdg_workspace.h"
#include "platform/files/directory.h"
#include "platform/files/file_descriptor.h"
#include "platform/files/file_lock.h"
#include "platform/photos/deletion_confirmation.h"
#include "queue/move_to_trash.h"
#include "queue/photos_removal.h"
#include "queue/queue_error.h"
#include "queue/queue_store.h"
#include "queue/upload_pipeline.h"

namespace kestrum {

namespace {

using namespace std::chrono_literals;

constexpr auto kIdleDelay = 6s;
constexpr auto kTickInterval = 400ms;

const char* const kSignInFirst = "Sign in to Kestrum Uploader to finish this upload.";
const char* const kSessionEnded = "Your Kestrum session has ended. Sign in again, then retry.";

// The library's confirmation answered by the runner's hook.
class HookedConfirmation final : public DeletionConfirmation {
public:
    explicit HookedConfirmation(const std::function<bool(const std::vector<LibraryAsset>&)>& hook) : hook_(hook) {}
    bool confirmDeletion(const std::vector<LibraryAsset>& assets) override { return hook_ && hook_(assets); }

private:
    const std::function<bool(const std::vector<LibraryAsset>&)>& hook_;
};

// A text ending in a full stop; one that is a whole sentence already keeps its own.
std::string sentence(const std::string& text) { return text.ends_with('.') ? text : text + "."; }

// " <summary>." for the notification.
std::string noteOf(const std::string& summary) { return " " + sentence(summary); }

bool sameOriginal(const OriginalFile& a, const OriginalFile& b) {
    return a.path == b.path && a.size == b.size && a.modified == b.modified;
}

// Appends what `list` does not hold yet (same path, size and date), in order.
void mergeInto(std::vector<OriginalFile>& list, const std::vector<OriginalFile>& more) {
    for (const auto& original : more) {
        const bool listed = std::any_of(list.begin(), list.end(),
                                        [&](const OriginalFile& other) { return sameOriginal(original, other); });
        if (!listed) list.push_back(original);
    }
}

}  // namespace

// The ticker's own values: the last rate sample.
struct BackgroundUploader::TickerSample {
    Clock::TimePoint time;
    std::int64_t bytes = 0;
};

// A reading of the queue asked for, and what runs once it is published.
struct BackgroundUploader::Load {
    std::atomic<bool> begun{false};
    std::vector<std::function<void()>> then;  // main thread
};

namespace {

// The failure of writing the job, or none.
std::optional<QueueError> write(const QueuedJob& job) {
    try {
        QueueStore::save(job);
        return std::nullopt;
    } catch (const QueueError& error) {
        return error;
    } catch (const std::exception& error) {
        return QueueError::cannotWrite(error.what());
    }
}

}  // namespace

BackgroundUploader::BackgroundUploader(SettingsStore& settings, MainExecutor& main, Clock& clock)
    : moveToTrash([](const std::vector<OriginalFile>& originals) { return moveOriginalsToTrash(originals); }),
      removeFromPhotos([this](const std::vector<PhotosMatch>& matches) {
          HookedConfirmation confirmation(confirmDeletion);
          return removePhotosMatches(matches, confirmation);
      }),
      converter(std::make_shared<DefaultMediaConverter>()),
      pipeline(UploadPipeline::runUploads),
      lockRunner([]() -> std::shared_ptr<const void> {
          auto lock = QueueStore::tryLockRunner();
          if (!lock) return nullptr;
          return std::make_shared<const FileLock>(std::move(*lock));
      }),
      workspace(std::make_shared<XdgWorkspace>()),
      settings_(settings),
      main_(main),
      clock_(clock),
      calls_(main) {
    postNotification = [this](const std::string& title, const std::string& body) {
        if (!notifier_) {
            notifier_ = std::make_unique<DesktopNotifier>(
                [](const std::string& message) { log("notification not shown: " + message); });
        }
        notifier_->post(title, body);
    };
}

BackgroundUploader::~BackgroundUploader() {
    alive_.reset();
    if (run_) run_->request_stop();
    if (ticker_) ticker_->request_stop();
    stopIdleTimer();
    calls_.shutDown();
    threads_.joinAll();
}

void BackgroundUploader::changed() {
    for (const auto& observer : observers_) observer();
}

BackgroundUploader::QueueReading BackgroundUploader::summarize(const std::vector<QueuedJob>& jobs) {
    QueueReading reading;
    reading.jobs.reserve(jobs.size());
    for (const auto& job : jobs) reading.jobs.push_back(JobSummary::of(job));
    reading.pendingTrash = QueueStore::loadPendingTrash();
    return reading;
}

void BackgroundUploader::reloadThen(std::function<void()> then) {
    // A load that has not begun yet reads what this request wants read.
    if (queuedLoad_ && !queuedLoad_->begun.load()) {
        queuedLoad_->then.push_back(std::move(then));
        return;
    }
    auto load = std::make_shared<Load>();
    load->then.push_back(std::move(then));
    // Not through postStoreWork, which ends what later requests may join.
    store_.post([this, load]() -> std::function<void()> {
        load->begun = true;
        auto reading = std::make_shared<QueueReading>(summarize(QueueStore::loadAll()));
        return [this, load, reading] {
            if (queuedLoad_ == load) queuedLoad_.reset();
            publish(std::move(*reading));
            for (const auto& step : load->then) step();
        };
    });
    queuedLoad_ = std::move(load);
}

void BackgroundUploader::postStoreWork(SerialWorker::Work work) {
    // A later reading must come after this work: it no longer joins an earlier one.
    queuedLoad_.reset();
    store_.post(std::move(work));
}

void BackgroundUploader::publish(QueueReading reading) {
    jobs_ = std::move(reading.jobs);
    // What could not be written is ahead of what was read, and shown also when its
    // record cannot be read.
    std::set<Uuid> shown;
    for (auto& job : jobs_) {
        if (const auto kept = unsaved_.find(job.id); kept != unsaved_.end()) {
            job = JobSummary::of(kept->second);
            shown.insert(job.id);
        }
    }
    for (const auto& [id, job] : unsaved_) {
        if (!shown.contains(id)) jobs_.push_back(JobSummary::of(job));
    }
    pendingTrash_ = std::move(reading.pendingTrash);
    publishLists();
}

void BackgroundUploader::publishJob(const QueuedJob& job) {
    for (auto& shown : jobs_) {
        if (shown.id == job.id) shown = JobSummary::of(job);
    }
    publishLists();
}

void BackgroundUploader::publishLists() {
    active_.reset();
    waiting_.clear();
    attention_.clear();
    for (std::size_t i = 0; i < jobs_.size(); ++i) {
        const auto& job = jobs_[i];
        if (job.id == currentJobID_ && !active_) active_ = i;
        if (job.needsAttention) {
            attention_.push_back(job);
        } else if (job.id != currentJobID_) {
            waiting_.push_back(job);
        }
    }
}

bool BackgroundUploader::isRunnable(const JobSummary& job) const {
    // While the keyring stays locked no job can start: one unlock prompt, not one per job.
    // Nor while Resume writes what was kept in memory: the records read meanwhile are
    // behind it, and a job's uploads would be repeated.
    if (resuming_ || job.needsAttention || heldBack_.contains(job.id) || retrying_.contains(job.id) || !waitingForKeyring_.empty()) {
        return false;
    }
    // One whose need of attention could not be written waits all the same.
    const auto kept = unsaved_.find(job.id);
    return kept == unsaved_.end() || !kept->second.needsAttention;
}

void BackgroundUploader::refresh() {
    reloadThen([this] { runIfRunnable(); });
}

void BackgroundUploader::runIfRunnable() {
    updateMenuBar();
    changed();
    if (run_ || isPaused_) return;
    const bool runnable =
        std::any_of(jobs_.begin(), jobs_.end(), [&](const JobSummary& job) { return isRunnable(job); });
    if (runnable && startRun()) {
        stopIdleTimer();
        updateMenuBar();
    } else {
        // With jobs left the timer does not quit; it does once another runner has
        // emptied the queue.
        startIdleTimer();
    }
}

std::function<void()> BackgroundUploader::queueChangedHandler() {
    return [this, alive = std::weak_ptr<int>(alive_)] {
        if (!alive.lock()) return;
        heldBack_.clear();
        waitingForKeyring_.clear();
        refresh();
    };
}

void BackgroundUploader::pause() {
    if (isPaused_) return;
    isPaused_ = true;
    if (run_) run_->request_stop();
    updateMenuBar();
    changed();
}

void BackgroundUploader::resume() {
    if (resuming_) return;
    if (unsaved_.empty()) {
        isPaused_ = false;
        refresh();
        return;
    }
    // What could not be written goes first: while a full disk still keeps it from
    // being written, the queue stays paused rather than upload what it could not record.
    resuming_ = true;
    auto jobs = std::make_shared<std::map<Uuid, QueuedJob>>(std::move(unsaved_));
    unsaved_.clear();
    postStoreWork([this, jobs]() -> std::function<void()> {
        auto failures = std::make_shared<std::map<Uuid, QueueError>>();
        auto written = std::make_shared<std::set<Uuid>>();
        for (auto it = jobs->begin(); it != jobs->end();) {
            // A job removed since is not brought back.
            const auto folder = QueueStore::jobDirectory(it->first);
            if (!folder || !std::filesystem::exists(*folder)) {
                it = jobs->erase(it);
                continue;
            }
            if (auto failure = write(it->second)) {
                failures->emplace(it->first, std::move(*failure));
                ++it;
            } else {
                // Written: it leaves memory here rather than on the main thread.
                written->insert(it->first);
                it = jobs->erase(it);
            }
        }
        return [this, jobs, failures, written] {
            for (const auto& id : *written) heldBack_.erase(id);
            resumeWritten(std::move(*jobs), *failures);
        };
    });
}

void BackgroundUploader::resumeWritten(std::map<Uuid, QueuedJob> jobs, const std::map<Uuid, QueueError>& failures) {
    resuming_ = false;
    std::optional<std::string> fullDisk;
    for (auto& [id, job] : jobs) {
        const auto failure = failures.find(id);
        if (failure == failures.end()) continue;
        log("job " + job.shortID() + " still couldn't be saved: " + failure->second.description());
        if (failure->second.code() == QueueErrorCode::diskFull) {
            if (!fullDisk) fullDisk = failure->second.description();
        } else if (!job.needsAttention) {
            // Not a full disk: this job's own trouble, which the others do not wait for.
            job.needsAttention = true;
            job.lastError = failure->second.description();
            notifyNeedsRetry("Upload didn't start", *job.lastError);
        }
        holdBack(std::move(job), failure->second);
    }
    if (fullDisk) {
        log("queue: still paused: " + *fullDisk);
        notifyPaused(*fullDisk);
        updateMenuBar();
        changed();
        return;
    }
    isPaused_ = false;
    refresh();
}

bool BackgroundUploader::startRun() {
    try {
        runnerLock_ = lockRunner();
    } catch (const std::exception& error) {
        log(std::string("queue: can't take the runner's lock: ") + error.what());
        return false;
    }
    if (!runnerLock_) {
        // Tried again at the next queue change, launch or Resume.
        log("queue: another program is running the queue; waiting");
        return false;
    }
    run_.emplace();
    threads_.start([this, stop = run_->get_token()] { runLoop(stop); });
    return true;
}

void BackgroundUploader::endRun(bool cancelled) {
    run_.reset();
    runnerLock_.reset();
    if (ticker_) ticker_->request_stop();
    currentJobID_.reset();
    publishLists();
    updateMenuBar();
    changed();
    if (!isPaused_) {
        // The queue is read again: a job handed over after the run loop last read it
        // (its refresh found this run still going) starts the next run. Also the way
        // on after a Resume while the paused run was winding down.
        refresh();
        return;
    }
    reloadThen([this, cancelled] {
        updateMenuBar();
        changed();
        if (!cancelled) startIdleTimer();
    });
}

void BackgroundUploader::runLoop(std::stop_token stop) {
    while (!stop.stop_requested()) {
        auto queue = QueueStore::loadAll();
        auto reading = summarize(queue);
        std::optional<std::size_t> next;
        if (!onMain([&] {
                publish(std::move(reading));
                for (std::size_t i = 0; i < jobs_.size() && !next; ++i) {
                    if (isRunnable(jobs_[i])) next = i;
                }
                updateMenuBar();
                changed();
            })) {
            return;
        }
        if (!next) break;
        QueuedJob job = std::move(queue[*next]);
        queue = {};
        const Uuid id = job.id;
        try {
            process(std::move(job), stop);
        } catch (const std::exception& error) {
            // A replaced action that threw: the job is left as its record says, and
            // not taken again in this run.
            log("job " + id.text().substr(0, 8) + " stopped: " + error.what());
            if (!onMain([&] {
                    heldBack_.insert(id);
                    currentJob_.reset();
                })) {
                return;
            }
        }
    }
    onMain([this, cancelled = stop.stop_requested()] { endRun(cancelled); });
}

void BackgroundUploader::startIdleTimer() {
    stopIdleTimer();
    idle_.emplace();
    // Counted from now, however late the timer's thread starts to wait.
    const auto deadline = clock_.now() + kIdleDelay;
    idleDeadline_ = deadline;
    threads_.start([this, deadline, timer = idleTimer_, stop = idle_->get_token()] {
        if (!clock_.sleepUntil(deadline, stop)) return;
        main_.post([this, stop, timer, alive = std::weak_ptr<int>(alive_)] {
            if (alive.lock() && !stop.stop_requested()) idleExpired(timer);
        });
    });
}

void BackgroundUploader::stopIdleTimer() {
    ++idleTimer_;
    if (idle_) idle_->request_stop();
    idle_.reset();
    idleDeadline_.reset();
}

void BackgroundUploader::idleExpired(std::uint64_t timer) {
    // The files, not what was last loaded: another program may have added a job.
    reloadThen([this, timer] {
        if (timer == idleTimer_) idleChecked();
    });
}

void BackgroundUploader::idleChecked() {
    if (!run_ && !isPaused_ && !waitingForKeyring_.empty()) {
        updateMenuBar();
        changed();
        checkKeyring();  // the check ends with its answer
        return;
    }
    idleDeadline_.reset();
    if (!run_ && !isPaused_ &&
        std::any_of(jobs_.begin(), jobs_.end(), [&](const JobSummary& job) { return isRunnable(job); })) {
        // Jobs that wait for the runner's lock: run them once it is free, or look
        // again at the next idle check while the other program still holds it.
        refresh();
        return;
    }
    if (run_ || !jobs_.empty() || !pendingTrash_.empty()) {
        updateMenuBar();
        changed();
        return;
    }
    lastSummary_.reset();
    updateMenuBar();
    changed();
    onQueueEmpty();
}

void BackgroundUploader::startTicker() {
    if (ticker_) ticker_->request_stop();
    ticker_.emplace();
    auto sample = std::make_shared<TickerSample>(TickerSample{clock_.now(), 0});
    threads_.start([this, sample, stop = ticker_->get_token()] {
        do {
            main_.post([this, sample, stop, alive = std::weak_ptr<int>(alive_)] {
                if (alive.lock() && !stop.stop_requested()) tick(*sample);
            });
        } while (clock_.sleepFor(kTickInterval, stop));
    });
}

void BackgroundUploader::tick(TickerSample& sample) {
    updateProgress();
    const auto now = clock_.now();
    const double elapsed = std::chrono::duration<double>(now - sample.time).count();
    if (elapsed >= 1.0) {
        bytesPerSecond_ = smoothedRate(bytesPerSecond_, sentBytes_, sample.bytes, elapsed);
        sample.bytes = sentBytes_;
        sample.time = now;
    }
    changed();
}

void BackgroundUploader::updateProgress() {
    const auto snapshot = board_->snapshot();
    sentBytes_ = snapshot.bytesSent;
    double inFlight = 0;
    for (const auto& [id, fraction] : snapshot.fractions) inFlight += fraction;
    overallProgress_ = progressFraction(inFlight, doneCount_, failedCount_, batchCount_);
}

double BackgroundUploader::progressFraction(double inFlight, int done, int failed, int batch) {
    if (batch <= 0) return 0;
    return std::min(1.0, (inFlight + done + failed) / batch);
}

double BackgroundUploader::smoothedRate(double current, std::int64_t sentNow, std::int64_t sentBefore, double elapsed) {
    const double rate = std::max(0.0, static_cast<double>(sentNow - sentBefore) / elapsed);
    return current != 0 ? 0.4 * rate + 0.6 * current : rate;
}

void BackgroundUploader::updateMenuBar() {
    const bool running = run_.has_value();
    const bool shown = running || !jobs_.empty() || !pendingTrash_.empty() || lastSummary_.has_value();
    TrayIcon icon = TrayIcon::done;
    if (running) {
        icon = TrayIcon::uploading;
    } else if (isPaused_ || !waitingForKeyring_.empty() || !pendingTrash_.empty() || !attention_.empty()) {
        // Nothing goes on until the user acts: Resume, the keyring, Retry, the Trash.
        icon = TrayIcon::attention;
    }
    menuBar_.set(shown, icon);
}

void BackgroundUploader::notify(const std::string& title, const std::string& body) {
    if (postNotification) postNotification(title, body);
}

void BackgroundUploader::holdBack(QueuedJob job, const QueueError& failure) {
    log("job " + job.shortID() + " couldn't be saved: " + failure.description());
    // Its record on disk is behind: running it again now would repeat its uploads
    // and its notification.
    heldBack_.insert(job.id);
    publishJob(job);
    const Uuid id = job.id;
    unsaved_.insert_or_assign(id, std::move(job));
    updateMenuBar();
}

void BackgroundUploader::pauseForQueueWrite(const std::string& reason) {
    if (isPaused_) return;
    log("queue: paused: " + reason);
    pause();
    notifyPaused(reason);
}

void BackgroundUploader::notifyPaused(const std::string& reason) {
    notify("Upload paused", reason + " Uploads go on when you choose Resume.");
}

void BackgroundUploader::notifyNeedsRetry(const std::string& title, const std::string& reason) {
    notify(title, sentence(reason) + " Open the Kestrum menu to retry.");
}

std::optional<QueueError> BackgroundUploader::saveFromRun(const QueuedJob& job) {
    auto failure = write(job);
    std::optional<QueuedJob> kept;
    if (failure) kept = job;
    onMain([&] {
        if (kept) {
            holdBack(std::move(*kept), *failure);
        } else {
            unsaved_.erase(job.id);
        }
    });
    return failure;
}

void BackgroundUploader::writeFailed(QueuedJob job, const QueueError& failure) {
    if (failure.code() == QueueErrorCode::diskFull) {
        onMain([&] { pauseForQueueWrite(failure.description()); });
        return;
    }
    cannotStart(std::move(job), failure.description());
}

// ---- Processing one job (the run loop's thread) ----

void BackgroundUploader::process(QueuedJob job, std::stop_token stop) {
    int withMatch = 0;
    for (const auto& file : job.files) withMatch += file.match.has_value();
    log("job " + job.shortID() + " start: " + std::to_string(job.files.size()) +
        " files, removeFromPhotos=" + (job.removeFromPhotos.value_or(false) ? "true" : "false") +
        ", with match info=" + std::to_string(withMatch));
    bool keptInMemory = false;
    if (!onMain([&] {
            if (const auto unsaved = unsaved_.find(job.id); unsaved != unsaved_.end()) {
                // Ahead of its record on disk, which could not be written.
                job = std::move(unsaved->second);
                unsaved_.erase(unsaved);
                keptInMemory = true;
            }
            currentJob_.reset();
            currentJobID_ = job.id;
            doneCount_ = 0;
            failedCount_ = 0;
            batchCount_ = static_cast<int>(job.files.size());
            activeNames_.clear();
            aborted_ = false;
            jobWriteFailure_.reset();
            board_->reset();
            startTicker();
            publishLists();
            changed();
        })) {
        return;
    }
    // Stopped before anything changed: what was kept in memory stays there.
    const auto keepInMemory = [&] {
        if (!keptInMemory) return;
        const Uuid id = job.id;
        onMain([&] { unsaved_.insert_or_assign(id, std::move(job)); });
    };

    std::optional<KestrumClient> client;
    try {
        client = settings_.client(stop);
    } catch (const CredentialError& error) {
        if (stop.stop_requested()) {  // paused while the keyring asked
            keepInMemory();
            return;
        }
        if (error.code() == CredentialErrorCode::locked) {
            waitForKeyring(std::move(job), keptInMemory);
            return;
        }
        cannotStart(std::move(job), error.what());
        return;
    } catch (const std::exception& error) {
        cannotStart(std::move(job), error.what());
        return;
    }
    if (!client) {
        cannotStart(std::move(job), kSignInFirst);
        return;
    }
    const auto jobFolder = QueueStore::jobDirectory(job.id);
    if (!jobFolder) {
        keepInMemory();
        return;
    }

    auto backend = settings_.uploadBackend();
    if (!backend) backend = client->fetchUploadBackend(stop);
    if (!backend) backend = settings_.defaultUploadBackend();

    if (job.newFolderName) {
        std::optional<Folder> folder;
        try {
            folder = client->createFolder(*job.newFolderName, job.folderID, stop);
        } catch (const std::exception& error) {
            if (stop.stop_requested()) {  // paused: the folder is made when the job goes on
                keepInMemory();
                return;
            }
            const auto* service = dynamic_cast<const KestrumError*>(&error);
            const bool refused = service != nullptr && service->code() == KestrumErrorCode::unauthorized;
            cannotStart(std::move(job),
                        refused ? kSessionEnded
                                : "Couldn't create the folder " + *job.newFolderName + ": " + error.what());
            return;
        }
        job.folderID = folder->id;
        job.newFolderName.reset();
        job.destinationName = folder->name;
        // The folder's id is written before anything goes into it: without it, a
        // later run would make the folder again. Unwritten, it is kept in memory.
        if (const auto failure = saveFromRun(job)) {
            writeFailed(std::move(job), *failure);
            return;
        }
        if (!onMain([&] {
                publishJob(job);
                updateMenuBar();
                changed();
            })) {
            return;
        }
    }

    // The job as the hooks change it, made here rather than on the main thread.
    auto running = std::make_shared<std::optional<RunningJob>>(RunningJob(job));
    if (!onMain([&] { currentJob_ = std::move(*running); })) return;

    // A file is read only as its own staged copy in this job's folder; a record that
    // names anything else fails that file.
    UploadItemStream items;
    for (const auto& file : job.files) {
        try {
            items.yield(UploadItem{file.id, QueueStore::stagedFile(job.id, file), file.name, file.size, std::nullopt});
        } catch (const QueueError& error) {
            if (!onMain([&] { recordFailure(file.id, error.description(), false); })) return;
        }
    }
    items.finish();
    // Made and used through its descriptor: a link put in its place is never written through.
    std::optional<Directory> converted;
    try {
        converted = QueueStore::convertedDirectory(job.id);
    } catch (const QueueError& error) {
        std::optional<RunningJob> taken;
        onMain([&] { taken = std::exchange(currentJob_, std::nullopt); });
        if (taken) job = std::move(*taken).take();
        writeFailed(std::move(job), error);
        return;
    }

    UploadContext context;
    context.conversion = job.conversion;
    context.upload = UploadContext::through(Uploader(*client, *backend));
    context.parentID = job.folderID;
    context.limits = ConversionLimits::make();
    context.board = board_;
    context.workDirectory = converted->descriptorPath();
    context.converter = converter;
    // No releaseStagedCopy: the success hook deletes a staged copy once its record is written.
    auto records = std::make_shared<std::unordered_map<Uuid, QueuedFile>>();
    for (const auto& file : job.files) records->emplace(file.id, file);
    context.openStagedCopy = [id = job.id, records = std::move(records)](const UploadItem& item) {
        const auto file = records->find(item.id);
        if (file == records->end()) throw QueueError::invalidStagedPath();
        auto opened = std::make_shared<const FileDescriptor>(QueueStore::openStagedFile(id, file->second));
        return UploadContext::OpenedCopy{descriptorPath(opened->get()), opened};
    };
    pipelineJobID_ = job.id;
    job = {};  // the running job holds what is left
    pipelineStop_ = std::stop_source();
    const std::stop_callback forward(stop, [this] { pipelineStop_.request_stop(); });
    pipeline(items, context, *this, pipelineStop_.get_token());
    complete(stop);
}

void BackgroundUploader::waitForKeyring(QueuedJob job, bool keptInMemory) {
    log("job " + job.shortID() + " waits for the keyring to be unlocked");
    onMain([&] {
        // Not failed: the job is taken again once the keyring is unlocked.
        if (waitingForKeyring_.empty()) notify("Upload paused", std::string(SettingsStore::keyringLockedText));
        waitingForKeyring_.insert(job.id);
        heldBack_.insert(job.id);
        if (keptInMemory) {
            const Uuid id = job.id;
            unsaved_.insert_or_assign(id, std::move(job));
        }
        currentJob_.reset();
        changed();
    });
}

void BackgroundUploader::checkKeyring() {
    // Asked without a prompt, on a thread: the user unlocks the keyring in their own time.
    threads_.start([this, alive = std::weak_ptr<int>(alive_)] {
        const bool locked = settings_.keyringLocked();
        main_.post([this, alive, locked] {
            if (!alive.lock()) return;
            if (locked) {
                startIdleTimer();
                return;
            }
            idleDeadline_.reset();
            for (const auto& id : waitingForKeyring_) heldBack_.erase(id);
            waitingForKeyring_.clear();
            refresh();
        });
    });
}

void BackgroundUploader::cannotStart(QueuedJob job, const std::string& reason) {
    stopForUser(std::move(job), "Upload didn't start", reason);
}

void BackgroundUploader::stopForUser(QueuedJob job, const char* title, const std::string& reason) {
    job.needsAttention = true;
    job.lastError = reason;
    // Unwritten, it is kept in memory with the reason, which the panel shows.
    saveFromRun(job);
    onMain([&] {
        currentJob_.reset();
        // Not a pause: nothing goes on by itself, the job waits for Retry.
        notifyNeedsRetry(title, reason);
        changed();
    });
}

void BackgroundUploader::complete(std::stop_token stop) {
    // The job leaves the main thread in one move; what is left of it is taken here.
    std::optional<RunningJob> running;
    std::optional<std::string> writeFailure;
    if (!onMain([&] {
            running = std::exchange(currentJob_, std::nullopt);
            writeFailure = std::exchange(jobWriteFailure_, std::nullopt);
            updateProgress();
        })) {
        return;
    }
    if (!running) return;
    QueuedJob job = std::move(*running).take();
    running.reset();
    if (stop.stop_requested()) {
        // Paused: saved with what is left, or kept in memory.
        saveFromRun(job);
        return;
    }
    if (writeFailure) {
        // An upload that could not be recorded: what is left waits for the user.
        stopForUser(std::move(job), "Some files didn't upload", *writeFailure);
        return;
    }
    const std::string id8 = job.shortID();
    std::optional<TrashResult> trash;
    std::optional<PhotosRemovalResult> photos;
    if (job.pendingTrash && !job.pendingTrash->empty()) {
        log("job " + id8 + " moving " + std::to_string(job.pendingTrash->size()) + " uploaded originals to the Trash");
        trash = moveToTrash(*job.pendingTrash);
        job.pendingTrash.reset();
        if (!trash->failedFiles.empty() &&
            !onMain([&] { addPendingTrash(trash->failedFiles, trash->permissionDenied); })) {
            return;
        }
        if (!job.files.empty()) saveFromRun(job);
    }
    if (job.pendingRemovals && !job.pendingRemovals->empty()) {
        log("job " + id8 + " removing " + std::to_string(job.pendingRemovals->size()) + " uploaded items from Photos");
        photos = removeFromPhotos(*job.pendingRemovals);
        log("job " + id8 + " removal result: removed=" + std::to_string(photos->removed) +
            " notFound=" + std::to_string(photos->notFound) + " declined=" + (photos->declined ? "true" : "false") +
            " " + photos->error.value_or(""));
        job.pendingRemovals.reset();
        if (!job.files.empty()) saveFromRun(job);
    }
    const auto uploaded = job.originalCount - static_cast<std::int64_t>(job.files.size());
    if (job.removeFromPhotos.value_or(false) && !trash && !photos) {
        log("job " + id8 + " asked for removal but nothing was pending (uploaded=" + std::to_string(uploaded) + ")");
    }
    std::string notes;
    for (const auto& summary : {trash ? trash->summary() : std::nullopt, photos ? photos->summary() : std::nullopt}) {
        if (summary) notes += noteOf(*summary);
    }
    if (const auto advice = trash ? trash->permissionAdvice() : std::nullopt) notes += " " + *advice;

    bool stays = false;
    if (!job.files.empty()) {
        job.needsAttention = true;
        job.lastError = job.files.front().error;
        saveFromRun(job);
    } else {
        QueueStore::remove(job.id);
        const auto folder = QueueStore::jobDirectory(job.id);
        stays = folder && std::filesystem::exists(*folder);
        if (stays) log("job " + id8 + " couldn't be removed from the queue");
    }
    onMain([&] {
        if (!job.files.empty()) {
            const std::string failed = std::to_string(job.files.size());
            lastSummary_ = std::to_string(uploaded) + " uploaded, " + failed + " failed";
            notify("Some files didn't upload", failed + " of " + std::to_string(job.originalCount) + " to " +
                                                   job.destinationName + " failed. Open the Kestrum menu to retry." +
                                                   notes);
        } else {
            unsaved_.erase(job.id);
            if (stays) heldBack_.insert(job.id);
            std::string summary = "Uploaded " + std::to_string(job.originalCount) +
                                  (job.originalCount == 1 ? " item to " : " items to ") + job.destinationName;
            if (const auto sizes = bytesText(job)) summary += " (" + *sizes + ")";
            lastSummary_ = summary;
            notify("Upload complete", summary + "." + notes);
        }
        lastRemoval_ = photos;
        lastTrash_ = trash;
        changed();
    });
}

std::optional<std::string> BackgroundUploader::bytesText(const QueuedJob& job) {
    if (!job.originalBytes || !job.uploadedBytes || *job.uploadedBytes <= 0 || *job.originalBytes == *job.uploadedBytes) {
        return std::nullopt;
    }
    return formatByteCount(*job.originalBytes) + " \u2192 " + formatByteCount(*job.uploadedBytes);
}

// ---- The pipeline's hooks ----

bool BackgroundUploader::isAborted() {
    bool aborted = true;  // when shutting down, start nothing more
    onMain([&] { aborted = aborted_; });
    return aborted;
}

void BackgroundUploader::itemStarted(const UploadItem& item, bool) {
    onMain([&] {
        activeNames_[item.id] = item.name;
        changed();
    });
}

void BackgroundUploader::itemUploading(const Uuid& id, const std::string& name) {
    onMain([&] {
        activeNames_[id] = name;
        changed();
    });
}

void BackgroundUploader::itemSucceeded(const UploadItem& item, const UploadItem& uploaded,
                                       const std::optional<std::string>&) {
    // One synced line on the file's own thread, instead of a rewrite of the whole job
    // on the main thread. A failure here is written with the job's next save; until
    // then the staged copy stays, so a job whose save fails too still has the file.
    std::optional<QueueError> unrecorded;
    try {
        QueueStore::recordUploadedAndRelease(pipelineJobID_, item.id, uploaded.size);
    } catch (const QueueError& error) {
        log("job " + pipelineJobID_.text().substr(0, 8) + " couldn't record an upload, its queued copy is kept: " +
            error.description());
        // No other file of the job starts: its upload could not be recorded either.
        pipelineStop_.request_stop();
        unrecorded = error;
    }
    onMain([&] {
        recordSuccess(item, uploaded);
        if (!unrecorded) return;
        // A full disk stops every job; anything else stops this one, which then waits for the user.
        if (unrecorded->code() == QueueErrorCode::diskFull) {
            pauseForQueueWrite(unrecorded->description());
        } else if (!jobWriteFailure_) {
            jobWriteFailure_ = unrecorded->description();
        }
    });
}

void BackgroundUploader::itemFailed(const UploadItem& item, const std::string& message, bool unauthorized,
                                    const std::optional<std::string>&) {
    onMain([&] { recordFailure(item.id, message, unauthorized); });
}

void BackgroundUploader::recordSuccess(const UploadItem& item, const UploadItem& uploaded) {
    activeNames_.erase(item.id);
    ++doneCount_;
    if (currentJob_) currentJob_->markUploaded(item.id, uploaded.size);
    changed();
}

void BackgroundUploader::recordFailure(const Uuid& fileID, const std::string& message, bool unauthorized) {
    activeNames_.erase(fileID);
    ++failedCount_;
    if (currentJob_) currentJob_->setError(fileID, message);
    if (unauthorized) aborted_ = true;
    changed();
}

// ---- Queue actions ----

void BackgroundUploader::retry(const Uuid& jobID) {
    if (retrying_.contains(jobID)) return;
    // What could not be written is ahead of what is read.
    auto kept = std::make_shared<std::optional<QueuedJob>>();
    if (const auto unsaved = unsaved_.find(jobID); unsaved != unsaved_.end()) {
        *kept = std::move(unsaved->second);
        unsaved_.erase(unsaved);
    }
    retrying_.insert(jobID);
    postStoreWork([this, jobID, kept]() -> std::function<void()> {
        auto queue = QueueStore::loadAll();
        const auto found =
            std::find_if(queue.begin(), queue.end(), [&](const QueuedJob& each) { return each.id == jobID; });
        // A job kept in memory is retried also when its record cannot be read.
        const auto folder = QueueStore::jobDirectory(jobID);
        if (found == queue.end() && (!*kept || !folder || !std::filesystem::exists(*folder))) {
            return [this, jobID, kept] {
                retrying_.erase(jobID);
                if (*kept) unsaved_.insert_or_assign(jobID, std::move(**kept));
            };
        }
        QueuedJob job = *kept ? std::move(**kept) : std::move(*found);
        queue = {};
        job.needsAttention = false;
        job.lastError.reset();
        for (auto& file : job.files) file.error.reset();
        auto failure = std::make_shared<std::optional<QueueError>>(write(job));
        // Only a job that could not be written goes to the main thread, to be kept there.
        auto unwritten = std::make_shared<std::optional<QueuedJob>>();
        if (*failure) *unwritten = std::move(job);
        return [this, jobID, unwritten, failure] { retried(jobID, std::move(*unwritten), *failure); };
    });
}

void BackgroundUploader::retried(const Uuid& jobID, std::optional<QueuedJob> unwritten,
                                 const std::optional<QueueError>& failure) {
    retrying_.erase(jobID);
    if (unwritten && failure) {
        // Still not written: it keeps waiting for the user, now with this reason.
        unwritten->needsAttention = true;
        unwritten->lastError = failure->description();
        holdBack(std::move(*unwritten), *failure);
    } else {
        unsaved_.erase(jobID);
        heldBack_.erase(jobID);
    }
    // Asked by the user: the keyring is asked again too.
    askKeyringAgain();
}

void BackgroundUploader::askKeyringAgain() {
    for (const auto& id : waitingForKeyring_) heldBack_.erase(id);
    waitingForKeyring_.clear();
    refresh();
}

void BackgroundUploader::discard(const Uuid& jobID) {
    if (currentJobID_ == jobID) return;
    unsaved_.erase(jobID);
    // Gone from the panel at once; from the disk on the worker.
    std::erase_if(jobs_, [&](const JobSummary& job) { return job.id == jobID; });
    publishLists();
    updateMenuBar();
    changed();
    postStoreWork([jobID]() -> std::function<void()> {
        QueueStore::remove(jobID);
        return {};
    });
    reloadThen([this] {
        updateMenuBar();
        changed();
        if (jobs_.empty()) startIdleTimer();
    });
}

void BackgroundUploader::addPendingTrash(const std::vector<OriginalFile>& originals, bool needsPermission) {
    auto list = QueueStore::loadPendingTrash();
    mergeInto(list, originals);
    QueueStore::savePendingTrash(list);
    pendingTrash_ = list;
    pendingTrashNeedsPermission_ = needsPermission;
    updateMenuBar();
    changed();
}

void BackgroundUploader::retryPendingTrash() {
    // One attempt at a time: a second would move the same originals again.
    if (trashRetryRunning_) return;
    auto attempted = QueueStore::loadPendingTrash();
    if (attempted.empty()) return;
    trashRetryRunning_ = true;
    threads_.start([this, attempted = std::move(attempted)] {
        log("retrying Trash for " + std::to_string(attempted.size()) + " originals");
        TrashResult result;
        try {
            result = moveToTrash(attempted);
        } catch (const std::exception& error) {
            // A replaced action that throws moved nothing: every original stays listed.
            result = TrashResult{};
            result.failed = static_cast<int>(attempted.size());
            result.failedFiles = attempted;
            result.error = error.what();
        }
        onMain([&] {
            trashRetryRunning_ = false;
            // Originals a job added while this attempt ran stay listed with the failures.
            auto list = result.failedFiles;
            for (const auto& listed : QueueStore::loadPendingTrash()) {
                const bool tried = std::any_of(attempted.begin(), attempted.end(),
                                               [&](const OriginalFile& each) { return sameOriginal(each, listed); });
                if (!tried) mergeInto(list, {listed});
            }
            QueueStore::savePendingTrash(list);
            pendingTrash_ = list;
            pendingTrashNeedsPermission_ = result.permissionDenied;
            lastTrash_ = result;
            updateMenuBar();
            changed();
            if (pendingTrash_.empty() && jobs_.empty() && !run_) startIdleTimer();
        });
    });
}

void BackgroundUploader::clearPendingTrash() {
    QueueStore::savePendingTrash({});
    pendingTrash_.clear();
    pendingTrashNeedsPermission_ = false;
    updateMenuBar();
    changed();
    if (jobs_.empty() && !run_) startIdleTimer();
}

void BackgroundUploader::openFilesAndFoldersSettings() {
    if (pendingTrash_.empty()) return;
    workspace->openFolder(std::filesystem::path(pendingTrash_.front().path).parent_path());
}

}  // namespace kestrum
