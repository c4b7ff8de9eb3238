/*
 * Hands a step to the main executor and blocks the calling thread until the step has run or the
 * calls are shut down. The posted closure holds the shared state itself, so it can still look at
 * the flag after this object is gone.
 */
#include "queue/main_thread_calls.h"

namespace kestrum {

bool MainThreadCalls::run(std::function<void()> step) {
    struct Call {
        bool done = false;
        std::exception_ptr error;
    };
    // Shared with the closure, because a waiter released by shutDown() leaves before the closure
    // has run.
    auto call = std::make_shared<Call>();
    {
        std::lock_guard lock(state_->mutex);
        if (state_->shutDown) return false;
    }
    main_.post([state = state_, call, step = std::move(step)] {
        {
            std::lock_guard lock(state->mutex);
            if (state->shutDown) return;
        }
        try {
            step();
        } catch (...) {
            call->error = std::current_exception();
        }
        {
            std::lock_guard lock(state->mutex);
            call->done = true;
        }
        state->changed.notify_all();
    });
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return call->done || state_->shutDown; });
    if (!call->done) return false;
    // The error is written before done is set under the mutex, so it can be read here without the
    // lock.
    lock.unlock();
    if (call->error) std::rethrow_exception(call->error);
    return true;
}

void MainThreadCalls::shutDown() {
    {
        std::lock_guard lock(state_->mutex);
        state_->shutDown = true;
    }
    state_->changed.notify_all();
}

bool MainThreadCalls::isShutDown() const {
    std::lock_guard lock(state_->mutex);
    return state_->shutDown;
}

}  // namespace kestrum
