#include "base/async_limiter.h"

namespace kestrum {

void AsyncLimiter::acquire() {
    std::unique_lock lock(mutex_);
    if (available_ > 0) {
        --available_;
        return;
    }
    Waiter self;
    waiters_.push_back(&self);
    self.wake.wait(lock, [&] { return self.granted; });
}

void AsyncLimiter::release() {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
        ++available_;
        return;
    }
    Waiter* next = waiters_.front();
    waiters_.pop_front();
    next->granted = true;
    // Notify under the lock: the waiter's frame (and its condition) may end as soon
    // as it sees `granted`.
    next->wake.notify_one();
}

std::ptrdiff_t AsyncLimiter::available() const {
    std::lock_guard lock(mutex_);
    return available_;
}

std::size_t AsyncLimiter::waiting() const {
    std::lock_guard lock(mutex_);
    return waiters_.size();
}

}  // namespace kestrum
