#include "queue/runner/run_loop.h"

#include <exception>
#include <filesystem>
#include <utility>

#include "base/text.h"
#include "core/diagnostics_log.h"
#include "core/kestrum_error.h"
#include "platform/desktop/credential_store.h"
#include "platform/files/directory.h"
#include "platform/files/file_descriptor.h"
#include "queue/background_uploader.h"
#include "queue/queue_store.h"
#include "queue/runner/originals_removal.h"
#include "queue/runner/runner_texts.h"

namespace kestrum {

namespace {

// The job as it stands now: still queued, its record unchanged.
RunLoop::JobEnd unchanged(const Uuid& id) { return RunLoop::JobEnd(id, JobState::queued); }

}  // namespace

RunLoop::RunLoop(Owner& owner, SettingsStore& settings, const RunnerActions& actions,
                 std::shared_ptr<ProgressBoard> board)
    : owner_(owner), settings_(settings), actions_(actions), board_(std::move(board)) {}

void RunLoop::run(std::stop_token stop) {
    while (!stop.stop_requested()) {
        const auto id = owner_.next();
        if (!id) break;
        JobEnd end;
        try {
            end = runJob(*id, stop);
        } catch (const std::exception& error) {
            end = threw(*id, error.what());
        }
        owner_.ended(std::move(end));
    }
    owner_.runEnded(stop.stop_requested());
}

RunLoop::JobEnd RunLoop::threw(const Uuid& id, const std::string& what) {
    // A replaced action that threw: the job waits for the user rather than run again in a loop.
    log("job " + id.text().substr(0, 8) + " stopped: " + what);
    {
        std::lock_guard lock(mutex_);
        record_.reset();
    }
    std::optional<QueuedJob> job;
    try {
        job = QueueStore::load(id);
    } catch (const QueueError& error) {
        return JobEnd(id, JobState::unreadable, error.description());
    }
    if (!job) return JobEnd(id);
    return stopForUser(std::move(*job), JobState::needsAttention, "Some files didn't upload", what);
}

RunLoop::JobEnd RunLoop::runJob(const Uuid& id, std::stop_token stop) {
    std::optional<QueuedJob> job;
    try {
        job = QueueStore::load(id);
    } catch (const QueueError& error) {
        return JobEnd(id, JobState::unreadable, error.description());
    }
    if (!job) return JobEnd(id);  // its folder, or its job.json, is gone
    return process(std::move(*job), stop);
}

RunLoop::JobEnd RunLoop::process(QueuedJob job, std::stop_token stop) {
    int withMatch = 0;
    for (const auto& file : job.files) withMatch += file.match.has_value();
    log("job " + job.shortID() + " start: " + std::to_string(job.files.size()) +
        " files, removeFromPhotos=" + (job.removeFromPhotos.value_or(false) ? "true" : "false") +
        ", with match info=" + std::to_string(withMatch));
    aborted_ = false;
    board_->reset();
    owner_.begun(JobSummary::of(job), static_cast<int>(job.files.size()));

    std::optional<KestrumClient> client;
    try {
        client = settings_.client(stop);
    } catch (const CredentialError& error) {
        if (stop.stop_requested()) return unchanged(job.id);  // paused while the keyring asked
        if (error.code() == CredentialErrorCode::locked) {
            log("job " + job.shortID() + " waits for the keyring to be unlocked");
            return JobEnd(job.id, JobState::waitingForKeyring,
                          std::string(SettingsStore::keyringLockedText));
        }
        return stopForUser(std::move(job), JobState::needsAttention, "Upload didn't start", error.what());
    } catch (const std::exception& error) {
        return stopForUser(std::move(job), JobState::needsAttention, "Upload didn't start", error.what());
    }
    if (!client) return stopForUser(std::move(job), JobState::waitingForSignIn, "Upload didn't start", signInFirst);
    if (!QueueStore::jobDirectory(job.id)) return unchanged(job.id);

    auto backend = settings_.uploadBackend();
    if (!backend) backend = client->fetchUploadBackend(stop);
    if (!backend) backend = settings_.defaultUploadBackend();

    if (job.newFolderName) {
        std::optional<Folder> folder;
        try {
            folder = client->createFolder(*job.newFolderName, job.folderID, stop);
        } catch (const std::exception& error) {
            if (stop.stop_requested()) return unchanged(job.id);  // paused: the folder is made when the job goes on
            const auto* service = dynamic_cast<const KestrumError*>(&error);
            if (service != nullptr && service->code() == KestrumErrorCode::unauthorized) {
                return stopForUser(std::move(job), JobState::waitingForSignIn, "Upload didn't start", sessionEnded);
            }
            const std::string reason = "Couldn't create the folder " + *job.newFolderName + ": " + error.what();
            return stopForUser(std::move(job), JobState::needsAttention, "Upload didn't start", reason);
        }
        job.folderID = folder->id;
        job.newFolderName.reset();
        job.destinationName = folder->name;
        // The folder's id is written before anything goes into it: without it, a
        // later run would make the folder again. Unwritten, it is kept in memory.
        if (const auto failure = QueueStore::trySave(job)) return writeFailed(std::move(job), *failure);
        owner_.destinationMade(job.id, job.destinationName);
    }

    // Made and used through its descriptor: a link put in its place is never written through.
    std::optional<Directory> converted;
    try {
        converted = QueueStore::convertedDirectory(job.id);
    } catch (const QueueError& error) {
        return writeFailed(std::move(job), error);
    }

    UploadContext context;
    context.conversion = job.conversion;
    context.upload = UploadContext::through(Uploader(*client, *backend));
    context.parentID = job.folderID;
    context.limits = ConversionLimits::make();
    context.board = board_;
    context.workDirectory = converted->descriptorPath();
    context.converter = actions_.converter;
    // No releaseStagedCopy: the success hook deletes a staged copy once its record is
    // written. A staged copy is opened as the item's check found it, in its own folder.
    context.openStagedCopy = [id = job.id](const UploadItem& item) {
        QueuedFile file;
        file.id = item.id;
        file.path = QueuedFile::stagedPath(item.id, item.fileURL.filename().string());
        auto opened = std::make_shared<const FileDescriptor>(QueueStore::openStagedFile(id, file));
        return UploadContext::OpenedCopy{descriptorPath(opened->get()), opened};
    };
    jobID_ = job.id;
    {
        std::lock_guard lock(mutex_);
        record_.emplace(std::move(job));
        writeFailure_.reset();
        fullDisk_ = false;
    }
    // Each file's item is made as the pipeline asks for it, read only as its own
    // staged copy in this job's folder; a record that names anything else fails that file.
    UploadItemStream items([this, next = std::size_t{0}]() mutable -> std::optional<UploadItem> {
        while (true) {
            QueuedFile file;
            {
                std::lock_guard lock(mutex_);
                if (!record_ || next >= record_->fileCount()) return std::nullopt;
                const QueuedFile& entry = record_->file(next++);
                file.id = entry.id;
                file.path = entry.path;
                file.name = entry.name;
                file.size = entry.size;
            }
            try {
                return UploadItem{file.id, QueueStore::stagedFile(jobID_, file), file.name, file.size, std::nullopt};
            } catch (const QueueError& error) {
                recordFailure(file.id, error.description(), false);
            }
        }
    });
    pipelineStop_ = std::stop_source();
    {
        const std::stop_callback forward(stop, [this] { pipelineStop_.request_stop(); });
        actions_.pipeline(items, context, *this, pipelineStop_.get_token());
    }
    return complete(stop);
}

RunLoop::JobEnd RunLoop::complete(std::stop_token stop) {
    QueuedJob job;
    std::optional<std::string> writeFailure;
    bool fullDisk = false;
    {
        std::lock_guard lock(mutex_);
        job = std::move(*record_).take();
        record_.reset();
        writeFailure = std::exchange(writeFailure_, std::nullopt);
        fullDisk = fullDisk_;
    }
    if (stop.stop_requested() || fullDisk) {
        // Paused: saved with what is left, and continued at Resume.
        const auto failure = QueueStore::trySave(job);
        if (!failure) {
            JobEnd end(job.id, JobState::queued);
            end.record = std::move(job);
            return end;
        }
        if (failure->code() == QueueErrorCode::diskFull) return writeFailed(std::move(job), *failure);
        // Its own folder refuses: what is left waits for the user.
        JobEnd end(job.id, JobState::heldByWriteFailure, failure->description());
        end.notification = {"Some files didn't upload", RunnerTexts::needsRetry(failure->description())};
        job.needsAttention = true;
        job.lastError = failure->description();
        end.record = std::move(job);
        return end;
    }
    // An upload that could not be recorded: what is left waits for the user.
    if (writeFailure) return stopForUser(std::move(job), JobState::needsAttention, "Some files didn't upload", *writeFailure);

    const auto removal = OriginalsRemoval::run(
        job, actions_,
        [&] {
            // Written at once, so a step is not repeated for the same records.
            if (!job.files.empty()) QueueStore::trySave(job);
        },
        [&](const std::vector<OriginalFile>& failed, bool permissionDenied) { owner_.trashFailed(failed, permissionDenied); });

    JobEnd end(job.id);
    end.completed = true;
    end.lastTrash = removal.trash;
    end.lastRemoval = removal.photos;
    if (!job.files.empty()) {
        const std::string failed = std::to_string(job.files.size());
        const auto uploaded = job.originalCount - static_cast<std::int64_t>(job.files.size());
        end.lastSummary = std::to_string(uploaded) + " uploaded, " + failed + " failed";
        end.notification = {"Some files didn't upload", failed + " of " + std::to_string(job.originalCount) + " to " +
                                                            job.destinationName +
                                                            " failed. Open the Kestrum menu to retry." + removal.notes};
        job.needsAttention = true;
        job.lastError = job.files.front().error;
        end.reason = job.lastError;
        // Unwritten, it is kept in memory with its failures, and waits for Retry all the same.
        end.state = QueueStore::trySave(job) ? JobState::heldByWriteFailure : JobState::needsAttention;
        end.record = std::move(job);
        return end;
    }
    std::string summary = "Uploaded " + std::to_string(job.originalCount) +
                          (job.originalCount == 1 ? " item to " : " items to ") + job.destinationName;
    if (const auto sizes = BackgroundUploader::bytesText(job)) summary += " (" + *sizes + ")";
    end.lastSummary = summary;
    end.notification = {"Upload complete", summary + "." + removal.notes};
    QueueStore::remove(job.id);
    const auto folder = QueueStore::jobDirectory(job.id);
    if (folder && std::filesystem::exists(*folder)) {
        // Done, but still in the queue: it waits for the user, who can take it out.
        log("job " + job.shortID() + " couldn't be removed from the queue");
        job.needsAttention = true;
        job.lastError = "This upload is done, but it couldn't be taken out of the queue.";
        end.state = JobState::heldByWriteFailure;
        end.reason = job.lastError;
        end.record = std::move(job);
    }
    return end;
}

RunLoop::JobEnd RunLoop::stopForUser(QueuedJob job, JobState state, const char* title, const std::string& reason) {
    job.needsAttention = true;
    job.lastError = reason;
    JobEnd end(job.id);
    end.reason = reason;
    end.notification = {title, RunnerTexts::needsRetry(reason)};
    // Unwritten, it is kept in memory with the reason, which the panel shows.
    end.state = QueueStore::trySave(job) ? JobState::heldByWriteFailure : state;
    end.record = std::move(job);
    return end;
}

RunLoop::JobEnd RunLoop::writeFailed(QueuedJob job, const QueueError& failure) {
    if (failure.code() != QueueErrorCode::diskFull) {
        return stopForUser(std::move(job), JobState::needsAttention, "Upload didn't start", failure.description());
    }
    // No room: the queue pauses, and the job goes on at Resume, once it is written.
    JobEnd end(job.id, JobState::heldByWriteFailure, failure.description());
    end.heldForFullDisk = true;
    end.fullDisk = failure.description();
    end.record = std::move(job);
    return end;
}

// ---- The pipeline's hooks ----

void RunLoop::itemStarted(const UploadItem& item, bool) { owner_.fileInFlight(item.id, item.name); }

void RunLoop::itemUploading(const Uuid& id, const std::string& name) { owner_.fileInFlight(id, name); }

void RunLoop::itemSucceeded(const UploadItem& item, const UploadItem& uploaded, const std::optional<std::string>&) {
    // One synced line on the file's own thread, instead of a rewrite of the whole job.
    // A failure here is written with the job's next save; until then the staged copy
    // stays, so a job whose save fails too still has the file.
    std::optional<QueueError> unrecorded;
    try {
        QueueStore::recordUploadedAndRelease(jobID_, item.id, uploaded.size);
    } catch (const QueueError& error) {
        log("job " + jobID_.text().substr(0, 8) + " couldn't record an upload, its queued copy is kept: " +
            error.description());
        // No other file of the job starts: its upload could not be recorded either.
        pipelineStop_.request_stop();
        unrecorded = error;
    }
    {
        std::lock_guard lock(mutex_);
        if (record_) record_->markUploaded(item.id, uploaded.size);
        // A full disk stops every job; anything else stops this one, which then waits for the user.
        if (unrecorded && unrecorded->code() == QueueErrorCode::diskFull) {
            fullDisk_ = true;
        } else if (unrecorded && !writeFailure_) {
            writeFailure_ = unrecorded->description();
        }
    }
    if (unrecorded && unrecorded->code() == QueueErrorCode::diskFull) owner_.diskFull(unrecorded->description());
    owner_.fileEnded(item.id, true);
}

void RunLoop::itemFailed(const UploadItem& item, const std::string& message, bool unauthorized,
                         const std::optional<std::string>&) {
    recordFailure(item.id, message, unauthorized);
}

void RunLoop::recordFailure(const Uuid& fileID, const std::string& message, bool unauthorized) {
    {
        std::lock_guard lock(mutex_);
        // Only shown: kept as job.json keeps it.
        if (record_) record_->setError(fileID, shortenedText(message, QueuedFile::maxStoredErrorBytes));
    }
    if (unauthorized) aborted_ = true;
    owner_.fileEnded(fileID, false);
}

}  // namespace kestrum
