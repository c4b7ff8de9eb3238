#pragma once

#include <cstddef>
#include <stop_token>

#include "core/upload_item.h"
#include "queue/upload_context.h"
#include "queue/upload_item_stream.h"
#include "queue/upload_observer.h"

namespace kestrum {

// The per-file pipeline: each file is converted when its type and the settings ask
// for it (under the conversion limiters), uploaded by its route, and reported to the
// owner, with at most `filesAtOnce` files in flight.
//
// A file's states: aborted (the credential was refused earlier: failed at once) |
// started -> [waiting for a conversion slot -> converting] -> uploading ->
// succeeded (reported, then its staged copy released) | failed (reported) |
// cancelled (the run's stop: ends silently, whatever the stopped work threw).
namespace UploadPipeline {

inline constexpr std::size_t filesAtOnce = 4;

// Returns when the stream has ended, or the token stopped (items not started are
// dropped), and every started file has finished.
void runUploads(UploadItemStream& items, const UploadContext& context, UploadObserver& observer,
                std::stop_token stop);

// One file, start to end; never throws: every outcome goes to the observer.
void uploadOne(const UploadItem& item, const UploadContext& context, UploadObserver& observer,
               std::stop_token stop);

// The failure of a file whose conversion failed while location removal was asked,
// and whose location could not be stripped either: it is not uploaded with it.
std::string locationNotRemoved(std::string_view itemName, std::string_view description);

}  // namespace UploadPipeline

}  // namespace kestrum
