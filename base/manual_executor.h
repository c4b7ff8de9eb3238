#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include "base/main_executor.h"

namespace kestrum {

// Holds posted work until the owner drains it on its own thread.
class ManualExecutor final : public MainExecutor {
public:
    void post(std::function<void()> work) override;

    // Runs what is queued, including work posted while draining; returns how many ran.
    std::size_t drain();
    // Runs only the oldest queued item; false when nothing was queued.
    bool runOne();
    std::size_t pending() const;

private:
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
};

}  // namespace kestrum
