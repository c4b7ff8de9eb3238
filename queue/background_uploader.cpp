/*
 * Carries the user's actions from the main thread to the queue's worker and shows the snapshots
 * that come back. The constructor fills in the hooks the worker reaches through RunnerActions,
 * then starts it with an outlet whose callbacks post to the main executor. Each action is counted
 * in actionsGiven_ as it is handed over, and queueWorkPending() compares that count with the
 * snapshot's actionsDone.
 */
#include "queue/background_uploader.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "base/byte_count.h"
#include "core/diagnostics_log.h"
#include "platform/desktop/xdg_workspace.h"
#include "platform/files/file_lock.h"
#include "platform/photos/deletion_confirmation.h"
#include "queue/move_to_trash.h"
#include "queue/photos_removal.h"
#include "queue/queue_store.h"
#include "queue/runner/queue_worker.h"
#include "queue/upload_pipeline.h"

namespace kestrum {

namespace {

// The library's confirmation answered by the runner's hook.
class HookedConfirmation final : public DeletionConfirmation {
public:
    explicit HookedConfirmation(const std::function<bool(const std::vector<LibraryAsset>&)>& hook) : hook_(hook) {}
    // Without a hook the answer is no, so a deletion is never confirmed by default.
    bool confirmDeletion(const std::vector<LibraryAsset>& assets) override { return hook_ && hook_(assets); }

private:
    // A reference, so this object must not outlive the hook; removeFromPhotos makes one for a
    // single call.
    const std::function<bool(const std::vector<LibraryAsset>&)>& hook_;
};

}  // namespace

BackgroundUploader::BackgroundUploader(SettingsStore& settings, MainExecutor& main, Clock& clock) : main_(main) {
    moveToTrash = [](const std::vector<OriginalFile>& originals) { return moveOriginalsToTrash(originals); };
    removeFromPhotos = [this](const std::vector<PhotosMatch>& matches) {
        HookedConfirmation confirmation(confirmDeletion);
        return removePhotosMatches(matches, confirmation);
    };
    converter = std::make_shared<DefaultMediaConverter>();
    pipeline = UploadPipeline::runUploads;
    // A null pointer means the lock was not obtained; otherwise the FileLock lives until the last
    // copy of the pointer goes.
    lockRunner = []() -> std::shared_ptr<const void> {
        auto lock = QueueStore::tryLockRunner();
        if (!lock) return nullptr;
        return std::make_shared<const FileLock>(std::move(*lock));
    };
    workspace = std::make_shared<XdgWorkspace>();
    postNotification = [this](const std::string& title, const std::string& body) {
        if (!notifier_) {
            notifier_ = std::make_unique<DesktopNotifier>(
                [](const std::string& message) { log("notification not shown: " + message); });
        }
        notifier_->post(title, body);
    };
    // What the worker gives is posted here, in the order given.
    const std::weak_ptr<int> alive = alive_;
    QueueWorker::Outlet outlet;
    // A posted call may run after this object has gone, so it checks alive before it touches a
    // member. The capture is weak because a shared one would keep the token alive past the
    // destructor.
    outlet.publish = [this, alive](std::shared_ptr<const RunnerSnapshot> snapshot) {
        main_.post([this, alive, snapshot = std::move(snapshot)] {
            if (!alive.lock()) return;
            show(snapshot);
            // Reported even when show() dropped the snapshot as too old.
            worker_->shown();
        });
    };
    outlet.notify = [this, alive](const std::string& title, const std::string& body) {
        main_.post([this, alive, title, body] {
            if (alive.lock() && postNotification) postNotification(title, body);
        });
    };
    outlet.queueEmpty = [this, alive] {
        main_.post([this, alive] {
            if (alive.lock() && onQueueEmpty) onQueueEmpty();
        });
    };
    // Made after the hooks and the outlet are set, as the worker uses both.
    worker_ = std::make_unique<QueueWorker>(settings, clock, *this, std::move(outlet));
}

BackgroundUploader::~BackgroundUploader() {
    // Cleared first, so that calls the worker has already posted, or posts while it is being
    // joined, do nothing.
    alive_.reset();
    worker_.reset();
}

void BackgroundUploader::changed() {
    // An observer must not call subscribe() from here: a growing vector would invalidate this
    // loop.
    for (const auto& observer : observers_) observer();
}

void BackgroundUploader::show(std::shared_ptr<const RunnerSnapshot> snapshot) {
    // Made before the one shown: it would take back what is shown.
    if (snapshot->sequence <= shown_->sequence) return;
    shown_ = std::move(snapshot);
    // Updated before the observers run, so they read a menuBar() that matches the new snapshot.
    updateMenuBar();
    changed();
}

void BackgroundUploader::updateMenuBar() {
    const RunnerSnapshot& shown = *shown_;
    const bool inserted =
        shown.running || !shown.jobs->empty() || !shown.pendingTrash->empty() || shown.lastSummary.has_value();
    TrayIcon icon = TrayIcon::done;
    // A run takes precedence: while one goes on, jobs that need attention do not change the icon.
    if (shown.running) {
        icon = TrayIcon::uploading;
    } else if (shown.paused || shown.waitsForKeyring || !shown.pendingTrash->empty() || !shown.attention->empty()) {
        // Nothing goes on until the user acts: Resume, the keyring, Retry, the Trash.
        icon = TrayIcon::attention;
    }
    menuBar_.set(inserted, icon);
}

void BackgroundUploader::refresh() {
    // After a third action the count is 3, and queueWorkPending() holds until a snapshot with
    // actionsDone of 3 is shown. An action method that skipped this would not be seen as pending.
    ++actionsGiven_;
    worker_->refresh();
}

std::function<void()> BackgroundUploader::queueChangedHandler() {
    // The handler is kept outside this object and may outlive it, hence the weak token. It must
    // run on the main thread, since actionsGiven_ has no lock.
    return [this, alive = std::weak_ptr<int>(alive_)] {
        if (!alive.lock()) return;
        ++actionsGiven_;
        worker_->queueChanged();
    };
}

void BackgroundUploader::pause() {
    ++actionsGiven_;
    worker_->pause();
}

void BackgroundUploader::resume() {
    ++actionsGiven_;
    worker_->resume();
}

void BackgroundUploader::retry(const Uuid& jobID) {
    ++actionsGiven_;
    worker_->retry(jobID);
}

void BackgroundUploader::askKeyringAgain() {
    ++actionsGiven_;
    worker_->askKeyringAgain();
}

void BackgroundUploader::discard(const Uuid& jobID) {
    ++actionsGiven_;
    worker_->discard(jobID);
}

void BackgroundUploader::addPendingTrash(const std::vector<OriginalFile>& originals, bool needsPermission) {
    ++actionsGiven_;
    worker_->addPendingTrash(originals, needsPermission);
}

void BackgroundUploader::retryPendingTrash() {
    ++actionsGiven_;
    worker_->retryPendingTrash();
}

void BackgroundUploader::clearPendingTrash() {
    ++actionsGiven_;
    worker_->clearPendingTrash();
}

void BackgroundUploader::openFilesAndFoldersSettings() {
    if (pendingTrash().empty()) return;
    workspace->openFolder(std::filesystem::path(pendingTrash().front().path).parent_path());
}

std::optional<std::string> BackgroundUploader::bytesText(const QueuedJob& job) {
    // An original size of 0 still gives a text when something was uploaded; an uploaded size of 0
    // does not.
    if (!job.originalBytes || !job.uploadedBytes || *job.uploadedBytes <= 0 || *job.originalBytes == *job.uploadedBytes) {
        return std::nullopt;
    }
    return formatByteCount(*job.originalBytes) + " \u2192 " + formatByteCount(*job.uploadedBytes);
}

double BackgroundUploader::progressFraction(double inFlight, int done, int failed, int batch) {
    if (batch <= 0) return 0;
    // With 0.5 in flight, 2 done and 1 failed of 7, this is 3.5 / 7 = 0.5.
    return std::min(1.0, (inFlight + done + failed) / batch);
}

double BackgroundUploader::smoothedRate(double current, std::int64_t sentNow, std::int64_t sentBefore, double elapsed) {
    // elapsed must be above 0, as it divides. 1000 bytes in 2 seconds are 500 a second; with a
    // current speed of 300 the result is 200 + 180 = 380. A byte count that falls counts as a rate
    // of 0.
    const double rate = std::max(0.0, static_cast<double>(sentNow - sentBefore) / elapsed);
    return current != 0 ? 0.4 * rate + 0.6 * current : rate;
}

}  // namespace kestrum
