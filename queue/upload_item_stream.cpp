/*
 * Passes items to the reader from a mutex-guarded queue or, when a source was given, straight from
 * that source without the queue.
 */
#include "queue/upload_item_stream.h"

namespace kestrum {

void UploadItemStream::yield(UploadItem item) {
    {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(item));
    }
    changed_.notify_all();
}

void UploadItemStream::finish() {
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    changed_.notify_all();
}

std::optional<UploadItem> UploadItemStream::next(std::stop_token stop) {
    if (source_) {
        if (stop.stop_requested()) return std::nullopt;
        return source_();
    }
    std::unique_lock lock(mutex_);
    // Finishing discards nothing: with two items queued, two more calls return them and the third
    // returns none. A stop ends the wait too, but an item already queued is still handed out.
    changed_.wait(lock, stop, [&] { return !items_.empty() || finished_; });
    if (items_.empty()) return std::nullopt;
    UploadItem item = std::move(items_.front());
    items_.pop_front();
    return item;
}

}  // namespace kestrum
