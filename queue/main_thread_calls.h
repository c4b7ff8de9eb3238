#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

#include "base/main_executor.h"

namespace kestrum {

// Steps that a worker thread runs on the main executor and waits for: the run loop's
// and the pipeline hooks' changes of main-thread state. The owner shuts the calls
// down before it goes away: from then on a posted step does nothing and a waiting
// worker returns at once, so no worker is left waiting for a main thread that will
// not run its step.
class MainThreadCalls {
public:
    explicit MainThreadCalls(MainExecutor& main) : main_(main), state_(std::make_shared<State>()) {}

    // Runs `step` on the main executor and returns once it ran (its exception is
    // thrown here); false, without running it, after shutDown().
    bool run(std::function<void()> step);
    // Main thread. Idempotent.
    void shutDown();
    bool isShutDown() const;

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool shutDown = false;
    };

    MainExecutor& main_;
    std::shared_ptr<State> state_;
};

}  // namespace kestrum
