/*
 * Wraps an uploader in a callable that owns it, so the callable does not depend on the caller's
 * object staying alive.
 */
#include "queue/upload_context.h"

namespace kestrum {

UploadContext::Upload UploadContext::through(Uploader uploader) {
    return [uploader = std::move(uploader)](const UploadItem& item, std::optional<std::int64_t> parentID,
                                            const Uploader::Progress& progress, std::stop_token stop) {
        uploader.upload(item, parentID, progress, std::move(stop));
    };
}

}  // namespace kestrum
