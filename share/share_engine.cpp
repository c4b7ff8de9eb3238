/*
 * Carries out an upload request in one of two ways, each on a worker thread. handOff() stages the
 * items into a queue job and starts the uploader program; uploadHere() and retryHere() meet in
 * startUpload(), which feeds the items to the pipeline in this process. The public calls set the
 * model's opening state directly, so they belong on the main thread; after that the workers change
 * it through onMain(). Each worker carries a Run, whose token combines the share's cancellation
 * with the engine's end and is checked between steps.
 */
#include "share/share_engine.h"

#include <chrono>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/conversion_limits.h"
#include "core/diagnostics_log.h"
#include "core/kestrum_error.h"
#include "core/uploader.h"
#include "platform/desktop/detached_process.h"
#include "platform/system/program_search.h"
#include "queue/identity_capture.h"
#include "queue/job_staging.h"
#include "queue/queue_store.h"
#include "queue/upload_pipeline.h"

namespace kestrum {

namespace {

// Compares text, so both paths must be spelled the same way. The added "/" keeps "/tmp/ab" from
// counting as below "/tmp/a", and a folder is not below itself.
bool isBelow(const std::filesystem::path& file, const std::filesystem::path& folder) {
    return file.string().starts_with(folder.string() + "/");
}

// The pipeline's hooks, each done by the model on the main thread while the
// item's thread waits.
class RunObserver final : public UploadObserver {
public:
    RunObserver(MainThreadCalls& calls, ShareModel& model) : calls_(calls), model_(model) {}

    bool isAborted() override {
        bool aborted = true;  // when the engine stops, start nothing more
        calls_.run([&] { aborted = model_.aborted(); });
        return aborted;
    }
    void itemStarted(const UploadItem& item, bool converting) override {
        calls_.run([&] { model_.recordStarted(item, converting); });
    }
    void itemUploading(const Uuid& id, const std::string& name) override {
        calls_.run([&] { model_.recordUploading(id, name); });
    }
    void itemSucceeded(const UploadItem& item, const UploadItem& uploaded,
                       const std::optional<std::string>& note) override {
        calls_.run([&] { model_.recordSucceeded(item, uploaded, note); });
    }
    void itemFailed(const UploadItem& item, const std::string& message, bool unauthorized,
                    const std::optional<std::string>& note) override {
        calls_.run([&] { model_.recordFailed(item, message, unauthorized, note); });
    }

private:
    MainThreadCalls& calls_;
    ShareModel& model_;
};

}  // namespace

// One hand-off or upload run: stopped by the share's cancellation and by the engine's end.
struct ShareEngine::Run {
    // Copies of a stop_source share one stop state, so a request made through this copy stops the
    // Run's own token.
    struct Forward {
        std::stop_source target;
        void operator()() { target.request_stop(); }
    };

    // If either token is already stopped, its callback fires during construction and the run
    // begins stopped.
    Run(std::stop_token share, std::stop_token engine)
        : shareLink(std::move(share), Forward{source}), engineLink(std::move(engine), Forward{source}) {}

    std::stop_token token() const { return source.get_token(); }

    std::stop_source source;  // before the links, which may fire at once
    std::stop_callback<Forward> shareLink;
    std::stop_callback<Forward> engineLink;
    // Load errors up to this index were known when the run began; the later ones become notes at
    // its end.
    std::size_t loadErrorsAtStart = 0;
};

// Fills in each service that was left empty. The temporary places are looked up once, here, and
// reused for every item.
ShareEngine::ShareEngine(MainExecutor& main, Services services)
    : main_(main), services_(std::move(services)), calls_(main) {
    if (!services_.launch) services_.launch = launchMainApp;
    if (!services_.captureOriginal) {
        services_.captureOriginal = [places = IdentityCapture::temporaryPlaces()](const UploadItem& item) {
            return IdentityCapture::original(item, places);
        };
    }
    if (!services_.captureMatch) {
        services_.captureMatch = [](const UploadItem& item) { return IdentityCapture::photosMatch(item); };
    }
    if (!services_.converter) services_.converter = std::make_shared<DefaultMediaConverter>();
    if (!services_.pipeline) services_.pipeline = UploadPipeline::runUploads;
}

// The order matters. The stop request makes the workers leave their loops, and shutting down the
// calls releases those waiting for a main-thread step. Joining first could deadlock, with the main
// thread waiting for a worker that waits for the main thread.
ShareEngine::~ShareEngine() {
    lifetime_.request_stop();
    calls_.shutDown();
    threads_.joinAll();
}

std::shared_ptr<ShareEngine::Run> ShareEngine::newRun(ShareModel& model) {
    auto run = std::make_shared<Run>(uploadStop(model), lifetime_.get_token());
    run->loadErrorsAtStart = model.prepareErrors().size();
    return run;
}

// ---- The hand-off ----

std::string ShareEngine::handOffFailedText(const std::string& why) {
    return "Couldn't hand the files to Kestrum Uploader: " + why;
}

std::string ShareEngine::notStartedText(const std::string& why) {
    return why + " Your files are queued and will upload the next time Kestrum Uploader starts.";
}

// The opening state is set before the worker starts, so its first step finds it in place. The
// request is copied into the thread, but the model is held by reference and must outlive the run.
void ShareEngine::handOff(ShareModel& model, const UploadRequest& request) {
    model.phase_ = ShareModel::Phase::handingOff;
    model.initialStreamStarted_ = true;
    model.handedOverCount_ = 0;
    model.uploadError_.reset();
    model.changed();
    auto run = newRun(model);
    threads_.start([this, &model, request, run] { runHandOff(model, request, run); });
}

// Stages every item first and publishes the job only when the stream has ended, so a failure or
// cancellation before that can still be undone with abandon().
void ShareEngine::runHandOff(ShareModel& model, const UploadRequest& request, const std::shared_ptr<Run>& run) {
    const std::stop_token stop = run->token();
    const auto fail = [&](const std::string& text) {
        onMain([&] {
            model.uploadError_ = text;
            model.phase_ = ShareModel::Phase::finishedWithErrors;
            model.changed();
        });
    };
    const Uuid jobID = Uuid::make();
    const std::filesystem::path workDirectory = model.workDirectory();
    std::optional<JobStaging> staging;
    try {
        // Its folder is made in the share's work folder, on the queue's file system.
        staging = JobStaging::begin(jobID, workDirectory);
    } catch (const std::exception& error) {
        fail(handOffFailedText(error.what()));
        return;
    }

    std::vector<QueuedFile> files;
    const auto stream = model.itemStream();
    // The stream gives its items as they load, so staging may begin while later ones are still
    // being read.
    while (auto item = stream->next(stop)) {
        if (stop.stop_requested()) break;
        std::optional<OriginalFile> original;
        std::optional<PhotosMatch> match;
        // The identity is taken before staging, which may move the file away from its path. A
        // photo match is sought only when no original file was found.
        if (request.removeAfterUpload) {
            original = services_.captureOriginal(*item);
            if (!original) match = services_.captureMatch(*item);
        }
        QueuedFile staged;
        try {
            // The share's own copies move; files shared in place are copied.
            staged = staging->stage(*item, isBelow(item->fileURL, workDirectory));
        } catch (const std::exception& error) {
            staging->abandon();
            fail(handOffFailedText(error.what()));
            return;
        }
        staged.original = original;
        staged.match = match;
        if (request.removeAfterUpload) {
            const std::string description = original ? "file " + original->path
                                            : match  ? match->logDescription()
                                                     : "nothing to remove later";
            log("hand-off " + item->name + ": " + description);
        }
        files.push_back(std::move(staged));
        // False means the engine is ending. Its destructor requests the stop before shutting down
        // the calls, so the check after the loop sees it and abandons the job.
        if (!onMain([&] {
                model.handedOverCount_ = static_cast<std::int64_t>(files.size());
                model.changed();
            })) {
            break;
        }
    }
    // This comes before the empty check, so that a cancellation before the first item is not
    // reported as unreadable items.
    if (stop.stop_requested()) {
        staging->abandon();
        return;
    }
    if (files.empty()) {
        staging->abandon();
        fail(nothingReadText);
        return;
    }

    QueuedJob job;
    job.id = jobID;
    job.createdAt = std::chrono::system_clock::now();
    job.folderID = request.folderID;
    job.newFolderName = request.newFolderName;
    job.destinationName = request.destinationName();
    job.conversion = request.conversion;
    job.files = std::move(files);
    // Counted from job.files, because the local vector has just been moved from.
    job.originalCount = static_cast<std::int64_t>(job.files.size());
    job.removeFromPhotos = request.removeAfterUpload;
    log("hand-off job " + job.shortID() + ": " + std::to_string(job.files.size()) +
        " files, removeFromPhotos=" + (request.removeAfterUpload ? "true" : "false"));
    try {
        staging->publish(job);
    } catch (const std::exception& error) {
        staging->abandon();
        fail(handOffFailedText(error.what()));
        return;
    }
    // Sent only after the job is published, so whoever reacts to it can find the job.
    QueueStore::postQueueChanged();
    std::optional<std::string> notStarted;
    // From here on a failure no longer abandons the staging: the published job stays, and only the
    // message and the final phase differ.
    try {
        services_.launch();
    } catch (const std::exception& error) {
        log(std::string("hand-off couldn't start Kestrum Uploader: ") + error.what());
        notStarted = notStartedText(error.what());
    }

    bool finishSoon = false;
    // onMain() waits for the step, so finishSoon can be set by reference and read afterwards. If
    // the engine is ending, it stays false and nothing more is scheduled.
    onMain([&] {
        model.destinationName_ = job.destinationName;
        // Must run before notes_ is tested below, since a late load failure has to keep the sheet
        // open.
        noteLateLoadFailures(model, *run);
        if (notStarted) {
            // The job is queued: only the start failed, and the user has to know.
            model.uploadError_ = notStarted;
            model.phase_ = ShareModel::Phase::finishedWithErrors;
        } else {
            model.phase_ = ShareModel::Phase::handedOff;
            finishSoon = model.notes_.empty();
        }
        model.changed();
    });
    if (finishSoon) finishLater(model, ShareModel::Phase::handedOff, stop);
}

void ShareEngine::launchMainApp() {
    const std::filesystem::path program = runningExecutableFolder() / applicationName;
    // An empty folder would leave a bare relative name, which would be looked up in the working
    // folder, so it counts as missing.
    if (runningExecutableFolder().empty() || !isExecutableFile(program)) {
        throw LaunchError(LaunchErrorCode::notFound,
                          "Kestrum Uploader couldn't be started: " + program.string() + " is missing.");
    }
    // Written before the start, so that the new process can find the marker from its first moment.
    QueueStore::writeLaunchMarker();
    try {
        DetachedProcess::start(program, {"--background"});
    } catch (const std::system_error& error) {
        throw LaunchError(LaunchErrorCode::cannotStart,
                          "Kestrum Uploader couldn't be started (" + error.code().message() + ").");
    }
}

// ---- The upload inside this program ----

void ShareEngine::uploadHere(ShareModel& model, const UploadRequest& request) {
    startUpload(model, request, model.itemStream(), true);
}

void ShareEngine::retryHere(ShareModel& model, const UploadRequest& request,
                            std::shared_ptr<AsyncStream<UploadItem>> items) {
    // A retry brings its own items, so it passes false: the share's stream is not marked as taken
    // again, and late load failures are not noted a second time.
    startUpload(model, request, std::move(items), false);
}

// Clears what an earlier attempt left behind, so that a retry counts its failures, notes and
// progress from zero. This has to be finished before the worker starts recording new results.
void ShareEngine::startUpload(ShareModel& model, const UploadRequest& request,
                              std::shared_ptr<AsyncStream<UploadItem>> items, bool isFirst) {
    model.phase_ = ShareModel::Phase::uploading;
    model.failures_.clear();
    model.notes_.clear();
    model.uploadError_.reset();
    model.doneCount_ = 0;
    model.active_.clear();
    model.activeFractions_.clear();
    model.overallProgress_ = 0;
    model.bytesPerSecond_ = 0;
    model.aborted_ = false;
    model.board_->reset();
    model.startedAt_ = model.clock_.now();
    model.changed();
    model.startTicker();
    auto run = newRun(model);
    threads_.start([this, &model, request, items = std::move(items), isFirst, run] {
        runUpload(model, request, items, isFirst, run);
    });
}

void ShareEngine::runUpload(ShareModel& model, const UploadRequest& request,
                            std::shared_ptr<AsyncStream<UploadItem>> source, bool isFirst,
                            const std::shared_ptr<Run>& run) {
    const std::stop_token stop = run->token();
    // Waiting for the backend here holds up this run's thread and not the main thread.
    const UploadBackend backend = model.backendTask().valid() ? model.backendTask().get()
                                                               : model.settings().defaultUploadBackend();
    std::optional<std::int64_t> parentID = request.folderID;
    if (!onMain([&] {
            model.destinationName_ = request.folderName;
            model.changed();
        })) {
        return;
    }

    if (request.newFolderName) {
        std::optional<Folder> made;
        std::string why;
        try {
            made = request.client.createFolder(*request.newFolderName, parentID, stop);
        } catch (const std::exception& error) {
            why = error.what();
        }
        // Checked before the result, so that a request broken off by cancellation is not shown as
        // a folder error.
        if (stop.stop_requested()) return;
        if (!made) {
            onMain([&] {
                model.uploadError_ = "Couldn't create the folder: " + why;
                model.stopTicker();
                // Going back to ready lets the user choose again. The share's item stream has not
                // been marked as taken yet, so the next press of Upload can still use it.
                model.phase_ = ShareModel::Phase::ready;
                model.changed();
            });
            return;
        }
        parentID = made->id;
        if (!onMain([&] {
                // The chosen folder's path as it was when Upload was pressed.
                const std::string prefix = request.folderPath.empty() ? "" : request.folderPath + " / ";
                model.destinationName_ = made->name;
                model.folders_.push_back(Folder{made->id, made->name, made->parentID, prefix + made->name});
                model.selectedFolderID_ = made->id;
                // The new folder now counts as an existing, selected one, so the model no longer
                // stands at a folder still to be made.
                model.useNewFolder_ = false;
                model.changed();
            })) {
            return;
        }
    }
    // Done only after the folder step, which can still send the sheet back to ready. A retry skips
    // it.
    if (isFirst && !onMain([&] { markItemStreamTaken(model); })) return;

    UploadContext context;
    context.conversion = request.conversion;
    context.upload = UploadContext::through(Uploader(request.client, backend));
    context.parentID = parentID;
    context.limits = ConversionLimits::make();
    context.board = model.board_;
    context.workDirectory = model.workDirectory();
    context.converter = services_.converter;
    // An item copied into the work folder (in a folder of its own) goes once uploaded;
    // files used where they lie are never touched.
    context.releaseStagedCopy = [workDirectory = model.workDirectory()](const UploadItem& item) {
        if (!isBelow(item.fileURL, workDirectory)) return;
        // For the work folder "/w" and the file "/w/ab/x.jpg" the relative path is "ab/x.jpg"; its
        // first part is "ab", so "/w/ab" goes with everything in it.
        const auto own = workDirectory / item.fileURL.lexically_relative(workDirectory).begin()->string();
        // A failed removal is ignored: it leaves a copy behind but does not turn a finished upload
        // into a failure.
        std::error_code ignored;
        std::filesystem::remove_all(own, ignored);
    };

    // The pipeline reads its own stream: the share's items are passed on as they load.
    UploadItemStream items;
    // This thread uses locals of this function by reference, so it must be joined before the
    // function returns. Its finish() tells the pipeline that no more items will come.
    std::thread pass([&] {
        while (auto item = source->next(stop)) items.yield(std::move(*item));
        items.finish();
    });
    RunObserver observer(calls_, model);
    services_.pipeline(items, context, observer, stop);
    items.finish();
    pass.join();
    if (stop.stop_requested()) return;

    bool finishSoon = false;
    onMain([&] {
        model.stopTicker();
        model.updateProgress();
        // Set to exactly 1.0 only when nothing failed; otherwise the value from updateProgress()
        // stands.
        if (model.failures_.empty()) model.overallProgress_ = 1.0;
        // The destination is remembered even when some items failed. Without a parent folder the
        // key is removed, so an older folder does not linger as the last choice.
        if (parentID) {
            model.settings().setInteger(SettingsKey::lastFolderID, *parentID);
        } else {
            model.settings().remove(SettingsKey::lastFolderID);
        }
        if (isFirst) noteLateLoadFailures(model, *run);
        // Failures decide the phase. Notes alone leave it at done, but they prevent the automatic
        // finish so that they can be read.
        model.phase_ = model.failures_.empty() ? ShareModel::Phase::done : ShareModel::Phase::finishedWithErrors;
        finishSoon = model.phase_ == ShareModel::Phase::done && model.notes_.empty();
        model.changed();
    });
    if (finishSoon) finishLater(model, ShareModel::Phase::done, stop);
}

// ---- Both roads ----

void ShareEngine::noteLateLoadFailures(ShareModel& model, const Run& run) {
    const auto& errors = model.prepareErrors();
    for (std::size_t i = run.loadErrorsAtStart; i < errors.size(); ++i) model.notes_.push_back(errors[i]);
}

// The wait happens on the worker, so the sheet stays responsive. The phase is compared again
// afterwards, on the main thread, so a share that has moved on meanwhile, for example into a
// retry, is not finished by an old timer.
void ShareEngine::finishLater(ShareModel& model, ShareModel::Phase phase, std::stop_token stop) {
    model.clock_.sleepFor(ShareModel::autoFinishDelay, stop);
    onMain([&] {
        if (model.phase_ == phase) model.finish();
    });
}

}  // namespace kestrum
