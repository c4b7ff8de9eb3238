#pragma once

#include <functional>
#include <memory>

#include "base/observer_list.h"

namespace kestrum {

class BackgroundUploader;

// The queue runner's changes for views that come and go (the tray panel, the
// settings window's Uploads tab): one registration with the runner for the
// program's life, handed on to subscribers that can leave again. Main thread.
class UploaderChanges {
public:
    explicit UploaderChanges(BackgroundUploader& uploader);

    [[nodiscard]] Subscription subscribe(std::function<void()> observer) { return observers_->subscribe(std::move(observer)); }

private:
    // Shared with the runner's registration, which may outlive this object.
    std::shared_ptr<ObserverList> observers_ = std::make_shared<ObserverList>();
};

}  // namespace kestrum
