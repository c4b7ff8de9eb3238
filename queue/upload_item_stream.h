#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>

#include "core/upload_item.h"

namespace kestrum {

// Items handed to the pipeline as they become ready (the queue yields all of a
// job's files at once; the share sheet as each item loads), until finished.
class UploadItemStream {
public:
    void yield(UploadItem item);
    void finish();
    // The next item; none once finished and drained, or when the token stops first.
    std::optional<UploadItem> next(std::stop_token stop);

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<UploadItem> items_;
    bool finished_ = false;
};

}  // namespace kestrum
