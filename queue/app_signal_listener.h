#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/main_executor.h"
#include "platform/desktop/app_signal_observer.h"

namespace kestrum {

// The application's cross-process signals, for as long as it runs: each received
// "queue-changed" runs the queue's changed handler (QueueStore::setQueueChangedHandler)
// once on the main executor; another name runs the handler given for it. Without a
// session bus this is logged and the program goes on without them.
class AppSignalListener {
public:
    static constexpr const char* queueChanged = "com.kestrums.uploader.queue-changed";
    static constexpr const char* retryTrash = "com.kestrums.uploader.retry-trash";
    static constexpr const char* checkFolderAccess = "com.kestrums.uploader.check-folder-access";

    // The executor must outlive this object.
    explicit AppSignalListener(MainExecutor& main, std::map<std::string, std::function<void()>> handlers = {});

    bool listening() const { return observer_ != nullptr; }

private:
    std::unique_ptr<AppSignalObserver> observer_;
};

}  // namespace kestrum
