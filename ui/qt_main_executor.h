#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "base/main_executor.h"

class QObject;

namespace kestrum {

// The main executor of the programs: work posted from any thread runs later on the
// thread of the Qt event loop, in the order it was posted (never inline, even when
// posted from that thread). Once the application's loop has ended, queued and newly
// posted work never runs; it is destroyed on the main thread with the executor.
//
// Made and destroyed on the main thread, after the application object exists;
// whoever posts must be done before the executor is destroyed.
class QtMainExecutor final : public MainExecutor {
public:
    QtMainExecutor();
    ~QtMainExecutor() override;
    QtMainExecutor(const QtMainExecutor&) = delete;
    QtMainExecutor& operator=(const QtMainExecutor&) = delete;

    void post(std::function<void()> work) override;

private:
    std::mutex mutex_;
    QObject* receiver_;
    std::shared_ptr<std::atomic<bool>> open_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace kestrum
