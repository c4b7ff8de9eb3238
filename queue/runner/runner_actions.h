#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "conversion/media_converter.h"
#include "platform/desktop/workspace.h"
#include "platform/photos/library_asset.h"
#include "queue/original_file.h"
#include "queue/photos_match.h"
#include "queue/photos_removal_result.h"
#include "queue/trash_result.h"
#include "queue/upload_context.h"
#include "queue/upload_item_stream.h"
#include "queue/upload_observer.h"

namespace kestrum {

// What the queue runner does through actions that programs and tests replace. Set
// on the main thread before the first refresh; read by the queue's worker and runs.
struct RunnerActions {
    // The per-file pipeline: UploadPipeline::runUploads by default.
    using Pipeline =
        std::function<void(UploadItemStream&, const UploadContext&, UploadObserver&, std::stop_token)>;

    // Main thread: nothing is left to do (the application may quit).
    std::function<void()> onQueueEmpty = [] {};
    // Run on a run's or a Trash attempt's thread, never the main thread. By default
    // the originals go to the user's Trash, and the library's photos and videos to
    // the Trash once confirmDeletion agrees.
    std::function<TrashResult(const std::vector<OriginalFile>&)> moveToTrash;
    std::function<PhotosRemovalResult(const std::vector<PhotosMatch>&)> removeFromPhotos;
    // Asks the user before photos and videos leave the Pictures and Videos folders:
    // true lets them go. Called on the Photos action's thread, which waits for the
    // answer. Declines until the application sets it, so nothing leaves unasked.
    std::function<bool(const std::vector<LibraryAsset>&)> confirmDeletion = [](const auto&) { return false; };
    // Main thread.
    std::function<void(const std::string& title, const std::string& body)> postNotification;
    std::shared_ptr<const MediaConverter> converter;
    Pipeline pipeline;
    // The lock of the one process that runs the queue, held while a run lasts; none
    // while another program holds it. QueueStore::tryLockRunner by default; a program
    // that holds the lock for its whole life hands its own instead.
    std::function<std::shared_ptr<const void>()> lockRunner;
    // Where folders are opened (main thread): the desktop's file manager by default.
    std::shared_ptr<Workspace> workspace;
};

}  // namespace kestrum
