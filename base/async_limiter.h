#pragma once

#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>

namespace kestrum {

// Counting limiter whose waiters get their slot strictly in the order they asked:
// a release with waiters hands the slot straight to the oldest one, so a newcomer
// can never take it in between. A wait is not cut short by cancellation.
class AsyncLimiter {
public:
    explicit AsyncLimiter(std::ptrdiff_t slots) : available_(slots) {}

    AsyncLimiter(const AsyncLimiter&) = delete;
    AsyncLimiter& operator=(const AsyncLimiter&) = delete;

    void acquire();
    void release();

    std::ptrdiff_t available() const;
    std::size_t waiting() const;

private:
    struct Waiter {
        bool granted = false;
        std::condition_variable wake;
    };

    mutable std::mutex mutex_;
    std::ptrdiff_t available_;
    std::list<Waiter*> waiters_;
};

// Holds one slot for a scope, released on every path.
class LimiterSlot {
public:
    explicit LimiterSlot(AsyncLimiter& limiter) : limiter_(&limiter) { limiter_->acquire(); }
    ~LimiterSlot() { limiter_->release(); }

    LimiterSlot(const LimiterSlot&) = delete;
    LimiterSlot& operator=(const LimiterSlot&) = delete;

private:
    AsyncLimiter* limiter_;
};

}  // namespace kestrum
