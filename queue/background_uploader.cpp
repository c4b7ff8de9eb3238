#include "queue/background_uploader.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <unordered_map>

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

void BackgroundUploader::reload() {
    jobs_ = QueueStore::loadAll();
    pendingTrash_ = QueueStore::loadPendingTrash();
}

bool BackgroundUploader::isRunnable(const QueuedJob& job) const {
    // While the keyring stays locked no job can start: one unlock prompt, not one per job.
    return !job.needsAttention && !heldBack_.contains(job.id) && waitingForKeyring_.empty();
}

std::optional<QueuedJob> BackgroundUploader::activeJob() const {
    if (!currentJobID_) return std::nullopt;
    for (const auto& job : jobs_) {
        if (job.id == *currentJobID_) return job;
    }
    return std::nullopt;
}

std::vector<QueuedJob> BackgroundUploader::waitingJobs() const {
    std::vector<QueuedJob> waiting;
    for (const auto& job : jobs_) {
        if (job.id != currentJobID_ && !job.needsAttention) waiting.push_back(job);
    }
    return waiting;
}

std::vector<QueuedJob> BackgroundUploader::jobsNeedingAttention() const {
    std::vector<QueuedJob> failed;
    for (const auto& job : jobs_) {
        if (job.needsAttention) failed.push_back(job);
    }
    return failed;
}

void BackgroundUploader::refresh() {
    reload();
    updateMenuBar();
    changed();
    if (run_ || isPaused_) return;
    const bool runnable =
        std::any_of(jobs_.begin(), jobs_.end(), [&](const QueuedJob& job) { return isRunnable(job); });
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
    isPaused_ = false;
    // What a full disk kept from being written goes first; while it still cannot
    // be, the queue stays paused rather than upload what it could not record.
    if (const auto failure = saveUnsaved()) {
        pauseForQueueWrite(*failure);
        return;
    }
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
    if (!isPaused_) {
        // The queue is read again: a job handed over after the run loop last read it
        // (its refresh found this run still going) starts the next run. Also the way
        // on after a Resume while the paused run was winding down.
        refresh();
        return;
    }
    reload();
    updateMenuBar();
    changed();
    if (!cancelled) startIdleTimer();
}

void BackgroundUploader::runLoop(std::stop_token stop) {
    while (!stop.stop_requested()) {
        const auto queue = QueueStore::loadAll();
        std::optional<QueuedJob> next;
        if (!onMain([&] {
                const auto found = std::find_if(queue.begin(), queue.end(),
                                                [&](const QueuedJob& job) { return isRunnable(job); });
                if (found != queue.end()) next = *found;
            })) {
            return;
        }
        if (!next) break;
        const Uuid id = next->id;
        try {
            process(std::move(*next), stop);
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
        if (!onMain([&] {
                reload();
                updateMenuBar();
                changed();
            })) {
            return;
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
    threads_.start([this, deadline, stop = idle_->get_token()] {
        if (!clock_.sleepUntil(deadline, stop)) return;
        main_.post([this, stop, alive = std::weak_ptr<int>(alive_)] {
            if (alive.lock() && !stop.stop_requested()) idleExpired();
        });
    });
}

void BackgroundUploader::stopIdleTimer() {
    if (idle_) idle_->request_stop();
    idle_.reset();
    idleDeadline_.reset();
}

void BackgroundUploader::idleExpired() {
    // The files, not what was last loaded: another program may have added a job.
    reload();
    if (!run_ && !isPaused_ && !waitingForKeyring_.empty()) {
        updateMenuBar();
        changed();
        checkKeyring();  // the check ends with its answer
        return;
    }
    idleDeadline_.reset();
    if (!run_ && !isPaused_ &&
        std::any_of(jobs_.begin(), jobs_.end(), [&](const QueuedJob& job) { return isRunnable(job); })) {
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
    } else if (isPaused_ || !waitingForKeyring_.empty() || !pendingTrash_.empty() ||
               std::any_of(jobs_.begin(), jobs_.end(), [](const QueuedJob& job) { return job.needsAttention; })) {
        // Nothing goes on until the user acts: Resume, the keyring, Retry, the Trash.
        icon = TrayIcon::attention;
    }
    menuBar_.set(shown, icon);
}

void BackgroundUploader::notify(const std::string& title, const std::string& body) {
    if (postNotification) postNotification(title, body);
}

std::optional<std::string> BackgroundUploader::saveOrHoldBack(const QueuedJob& job) {
    try {
        QueueStore::save(job);
        unsaved_.erase(job.id);
        return std::nullopt;
    } catch (const std::exception& error) {
        log("job " + job.shortID() + " couldn't be saved: " + error.what());
        // Its record on disk is behind: running it again now would repeat its
        // uploads and its notification.
        heldBack_.insert(job.id);
        unsaved_.insert_or_assign(job.id, job);
        return error.what();
    }
}

void BackgroundUploader::pauseForQueueWrite(const std::string& reason) {
    if (isPaused_) return;
    log("queue: paused: " + reason);
    pause();
    notify("Upload paused", reason + " Uploads go on when you choose Resume.");
}

std::optional<std::string> BackgroundUploader::saveUnsaved() {
    std::optional<std::string> failure;
    for (auto it = unsaved_.begin(); it != unsaved_.end();) {
        // A job removed since is not brought back.
        const auto folder = QueueStore::jobDirectory(it->first);
        if (!folder || !std::filesystem::exists(*folder)) {
            it = unsaved_.erase(it);
            continue;
        }
        try {
            QueueStore::save(it->second);
            heldBack_.erase(it->first);
            it = unsaved_.erase(it);
        } catch (const std::exception& error) {
            log("job " + it->second.shortID() + " still couldn't be saved: " + error.what());
            if (!failure) failure = error.what();
            ++it;
        }
    }
    return failure;
}

// ---- Processing one job (the run loop's thread) ----

void BackgroundUploader::process(QueuedJob job, std::stop_token stop) {
    int withMatch = 0;
    for (const auto& file : job.files) withMatch += file.match.has_value();
    log("job " + job.shortID() + " start: " + std::to_string(job.files.size()) +
        " files, removeFromPhotos=" + (job.removeFromPhotos.value_or(false) ? "true" : "false") +
        ", with match info=" + std::to_string(withMatch));
    if (!onMain([&] {
            if (const auto unsaved = unsaved_.find(job.id); unsaved != unsaved_.end()) {
                // Ahead of its record on disk, which could not be written.
                job = std::move(unsaved->second);
                unsaved_.erase(unsaved);
            }
            currentJob_.emplace(job);
            currentJobID_ = job.id;
            doneCount_ = 0;
            failedCount_ = 0;
            batchCount_ = static_cast<int>(job.files.size());
            activeNames_.clear();
            aborted_ = false;
            board_->reset();
            startTicker();
            changed();
        })) {
        return;
    }

    std::optional<KestrumClient> client;
    try {
        client = settings_.client(stop);
    } catch (const CredentialError& error) {
        if (stop.stop_requested()) return;  // paused while the keyring asked
        if (error.code() == CredentialErrorCode::locked) {
            waitForKeyring(job.id);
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
    if (!jobFolder) return;

    auto backend = settings_.uploadBackend();
    if (!backend) backend = client->fetchUploadBackend(stop);
    if (!backend) backend = settings_.defaultUploadBackend();

    if (job.newFolderName) {
        try {
            const Folder folder = client->createFolder(*job.newFolderName, job.folderID, stop);
            job.folderID = folder.id;
            job.newFolderName.reset();
            job.destinationName = folder.name;
            // The folder's id is written before anything goes into it: without it, a
            // later run would make the folder again.
            std::optional<std::string> unsaved;
            if (!onMain([&] {
                    unsaved = saveOrHoldBack(job);
                    currentJob_.emplace(job);
                    if (unsaved) pauseForQueueWrite(*unsaved);
                    reload();
                    updateMenuBar();
                    changed();
                })) {
                return;
            }
            if (unsaved) return;
        } catch (const std::exception& error) {
            if (stop.stop_requested()) return;  // paused: the folder is made when the job goes on
            const auto* service = dynamic_cast<const KestrumError*>(&error);
            const bool refused = service != nullptr && service->code() == KestrumErrorCode::unauthorized;
            cannotStart(std::move(job),
                        refused ? kSessionEnded
                                : "Couldn't create the folder " + *job.newFolderName + ": " + error.what());
            return;
        }
    }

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
        onMain([&] { pauseForQueueWrite(error.description()); });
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
    pipelineStop_ = std::stop_source();
    const std::stop_callback forward(stop, [this] { pipelineStop_.request_stop(); });
    pipeline(items, context, *this, pipelineStop_.get_token());
    complete(job, stop);
}

void BackgroundUploader::waitForKeyring(const Uuid& jobID) {
    log("job " + jobID.text().substr(0, 8) + " waits for the keyring to be unlocked");
    onMain([&] {
        // Not failed: the job is taken again once the keyring is unlocked.
        if (waitingForKeyring_.empty()) notify("Upload paused", std::string(SettingsStore::keyringLockedText));
        waitingForKeyring_.insert(jobID);
        heldBack_.insert(jobID);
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
    job.needsAttention = true;
    job.lastError = reason;
    onMain([&] {
        saveOrHoldBack(job);
        currentJob_.reset();
        // Not a pause: nothing goes on by itself, the job waits for Retry.
        notify("Upload didn't start", sentence(reason) + " Open the Kestrum menu to retry.");
        changed();
    });
}

void BackgroundUploader::complete(const QueuedJob& processed, std::stop_token stop) {
    if (stop.stop_requested()) {
        onMain([&] {
            if (currentJob_) saveOrHoldBack(currentJob_->job());
        });
        return;
    }
    QueuedJob job = processed;
    if (!onMain([&] {
            if (currentJob_) job = currentJob_->job();
            updateProgress();
        })) {
        return;
    }
    const std::string id8 = job.shortID();
    std::optional<TrashResult> trash;
    std::optional<PhotosRemovalResult> photos;
    if (job.pendingTrash && !job.pendingTrash->empty()) {
        log("job " + id8 + " moving " + std::to_string(job.pendingTrash->size()) + " uploaded originals to the Trash");
        trash = moveToTrash(*job.pendingTrash);
        job.pendingTrash.reset();
        if (!onMain([&] {
                if (!trash->failedFiles.empty()) addPendingTrash(trash->failedFiles, trash->permissionDenied);
                currentJob_.emplace(job);
                if (!job.files.empty()) saveOrHoldBack(job);
            })) {
            return;
        }
    }
    if (job.pendingRemovals && !job.pendingRemovals->empty()) {
        log("job " + id8 + " removing " + std::to_string(job.pendingRemovals->size()) + " uploaded items from Photos");
        photos = removeFromPhotos(*job.pendingRemovals);
        log("job " + id8 + " removal result: removed=" + std::to_string(photos->removed) +
            " notFound=" + std::to_string(photos->notFound) + " declined=" + (photos->declined ? "true" : "false") +
            " " + photos->error.value_or(""));
        job.pendingRemovals.reset();
        if (!onMain([&] {
                currentJob_.emplace(job);
                if (!job.files.empty()) saveOrHoldBack(job);
            })) {
            return;
        }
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

    onMain([&] {
        if (!job.files.empty()) {
            job.needsAttention = true;
            job.lastError = job.files.front().error;
            saveOrHoldBack(job);
            const std::string failed = std::to_string(job.files.size());
            lastSummary_ = std::to_string(uploaded) + " uploaded, " + failed + " failed";
            notify("Some files didn't upload", failed + " of " + std::to_string(job.originalCount) + " to " +
                                                   job.destinationName + " failed. Open the Kestrum menu to retry." +
                                                   notes);
        } else {
            unsaved_.erase(job.id);
            QueueStore::remove(job.id);
            if (const auto folder = QueueStore::jobDirectory(job.id); folder && std::filesystem::exists(*folder)) {
                log("job " + id8 + " couldn't be removed from the queue");
                heldBack_.insert(job.id);
            }
            std::string summary = "Uploaded " + std::to_string(job.originalCount) +
                                  (job.originalCount == 1 ? " item to " : " items to ") + job.destinationName;
            if (const auto sizes = bytesText(job)) summary += " (" + *sizes + ")";
            lastSummary_ = summary;
            notify("Upload complete", summary + "." + notes);
        }
        lastRemoval_ = photos;
        lastTrash_ = trash;
        currentJob_.reset();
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
    std::optional<std::string> unrecorded;
    try {
        QueueStore::recordUploadedAndRelease(pipelineJobID_, item.id, uploaded.size);
    } catch (const QueueError& error) {
        log("job " + pipelineJobID_.text().substr(0, 8) + " couldn't record an upload, its queued copy is kept: " +
            error.description());
        // No other file of the job starts: its upload could not be recorded either.
        pipelineStop_.request_stop();
        unrecorded = error.description();
    }
    onMain([&] {
        recordSuccess(item, uploaded);
        if (unrecorded) pauseForQueueWrite(*unrecorded);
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
    auto queue = QueueStore::loadAll();
    const auto job = std::find_if(queue.begin(), queue.end(), [&](const QueuedJob& each) { return each.id == jobID; });
    if (job == queue.end()) return;
    // What could not be written is ahead of what was read.
    if (const auto unsaved = unsaved_.find(jobID); unsaved != unsaved_.end()) *job = unsaved->second;
    job->needsAttention = false;
    job->lastError.reset();
    for (auto& file : job->files) file.error.reset();
    try {
        QueueStore::save(*job);
        unsaved_.erase(jobID);
    } catch (const std::exception& error) {
        log("job " + job->shortID() + " couldn't be saved for a retry: " + error.what());
    }
    heldBack_.erase(jobID);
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
    QueueStore::remove(jobID);
    reload();
    updateMenuBar();
    changed();
    if (jobs_.empty()) startIdleTimer();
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
