#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>

#include "core/upload_item.h"

namespace kestrum {

// Items handed to the pipeline as they become ready, until finished: yielded as
// each becomes ready (the share sheet, as each item loads), or made by a source as
// the pipeline asks for them (the queue, from a job's record, so that a job of many
// files never holds an item for each at once).
class UploadItemStream {
public:
    // The next item, or none at the end; called by the one reader, on its thread.
    using Source = std::function<std::optional<UploadItem>()>;

    UploadItemStream() = default;
    explicit UploadItemStream(Source source) : source_(std::move(source)) {}

    void yield(UploadItem item);
    void finish();
    // The next item; none once finished and drained (or the source has ended), or
    // when the token stops first.
    std::optional<UploadItem> next(std::stop_token stop);

private:
    Source source_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<UploadItem> items_;
    bool finished_ = false;
};

}  // namespace kestrum
