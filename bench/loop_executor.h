#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "base/main_executor.h"

namespace kestrum::bench {

// The main thread of a command without a window: runs posted work in order on the
// thread that calls run().
class LoopExecutor final : public MainExecutor {
public:
    void post(std::function<void()> work) override;
    // Runs posted work until `done` holds after a piece of work, or until `every`
    // passes without work (then `onIdle` runs, and `done` is asked again).
    void run(const std::function<bool()>& done, std::chrono::milliseconds every, const std::function<void()>& onIdle);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> queue_;
};

}  // namespace kestrum::bench
