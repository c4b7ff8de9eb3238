#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "base/async_stream.h"
#include "base/main_executor.h"
#include "base/thread_set.h"
#include "base/typed_error.h"
#include "conversion/media_converter.h"
#include "core/upload_item.h"
#include "queue/main_thread_calls.h"
#include "queue/original_file.h"
#include "queue/photos_match.h"
#include "queue/upload_context.h"
#include "queue/upload_item_stream.h"
#include "queue/upload_observer.h"
#include "share/share_roads.h"
#include "share/upload_request.h"

namespace kestrum {

enum class LaunchErrorCode { notFound, cannotStart };
// Why the application could not be started after a hand-off.
using LaunchError = TypedError<LaunchErrorCode>;

// The two roads of Upload over the upload queue and the per-file pipeline. Each
// runs on a thread of its own and changes the model only on the main thread.
//
// The hand-off: handingOff -> each loaded item, in stream order, gets its original's
//   identity (when removal is asked) and is staged into a new queue job ->
//   job.json published -> queue-changed sent -> the application started with
//   "--background" -> handedOff -> the share finishes 1.8 s later.
//   Nothing staged, a staging or save failure: finishedWithErrors, the job's folder
//   removed. The application not started: finishedWithErrors with the reason; the
//   job stays queued for its next start. Cancelled: the job's folder removed once
//   the item in hand is staged; nothing changes in the model.
// The upload here: uploading -> [the new folder made; if it cannot be: ready] ->
//   the pipeline over the items (at most four at once) -> done | finishedWithErrors;
//   done without notes finishes the share 1.8 s later. Cancelled: nothing changes.
// Items that fail to load after Upload are added to the notes, so the sheet stays
// open on them.
class ShareEngine final : public ShareRoads {
public:
    using Pipeline = std::function<void(UploadItemStream&, const UploadContext&, UploadObserver&, std::stop_token)>;

    // Collaborators; tests replace them.
    struct Services {
        std::function<void()> launch;  // none: launchMainApp(); throws LaunchError
        std::function<std::optional<OriginalFile>(const UploadItem&)> captureOriginal;  // none: IdentityCapture
        std::function<std::optional<PhotosMatch>(const UploadItem&)> captureMatch;      // none: IdentityCapture
        std::shared_ptr<const MediaConverter> converter;  // none: the engine's converters
        Pipeline pipeline;                                // none: UploadPipeline::runUploads
    };

    static constexpr const char* applicationName = "kestrum-uploader";

    explicit ShareEngine(MainExecutor& main, Services services = {});
    // Stops every run and waits for its thread (a copy in progress finishes first).
    ~ShareEngine() override;
    ShareEngine(const ShareEngine&) = delete;
    ShareEngine& operator=(const ShareEngine&) = delete;

    void handOff(ShareModel& model, const UploadRequest& request) override;
    void uploadHere(ShareModel& model, const UploadRequest& request) override;
    void retryHere(ShareModel& model, const UploadRequest& request,
                   std::shared_ptr<AsyncStream<UploadItem>> items) override;

    // kestrum-uploader beside this program: the launch marker written, then started
    // detached, without a shell, with "--background". Throws LaunchError.
    static void launchMainApp();

    // "Couldn't hand the files to Kestrum Uploader: <why>"
    static std::string handOffFailedText(const std::string& why);
    static constexpr const char* nothingReadText = "None of the items could be read.";
    // The hand-off's job is queued, but the application did not start.
    static std::string notStartedText(const std::string& why);

private:
    struct Run;

    std::shared_ptr<Run> newRun(ShareModel& model);
    void startUpload(ShareModel& model, const UploadRequest& request, std::shared_ptr<AsyncStream<UploadItem>> items,
                     bool isFirst);
    void runHandOff(ShareModel& model, const UploadRequest& request, const std::shared_ptr<Run>& run);
    void runUpload(ShareModel& model, const UploadRequest& request, std::shared_ptr<AsyncStream<UploadItem>> items,
                   bool isFirst, const std::shared_ptr<Run>& run);
    // The end of a road that did not fail: the items that failed to load after
    // Upload become notes, and the share finishes 1.8 s later unless something is
    // there to read. Main thread.
    void noteLateLoadFailures(ShareModel& model, const Run& run);
    void finishLater(ShareModel& model, ShareModel::Phase phase, std::stop_token stop);
    // Runs `step` on the main thread and waits for it; false once the engine stops.
    bool onMain(const std::function<void()>& step) { return calls_.run(step); }

    MainExecutor& main_;
    Services services_;
    MainThreadCalls calls_;
    std::stop_source lifetime_;
    ThreadSet threads_;
};

}  // namespace kestrum
