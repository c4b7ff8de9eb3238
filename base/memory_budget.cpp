/*
 * Hands out a fixed number of bytes through a queue of waiters. Each reserve call queues a Waiter
 * from its own stack, and grantInOrder, run by whichever thread changes the queue or the free
 * bytes, deducts the bytes before the waiter wakes.
 */
#include "base/memory_budget.h"

#include <algorithm>
#include <utility>

#include "base/cancelled_error.h"

namespace kestrum {

MemoryBudget::MemoryBudget(std::int64_t capacity) : capacity_(std::max<std::int64_t>(capacity, 0)), available_(capacity_) {}

// The source loses its budget pointer, so the bytes are released once, by the last holder.
MemoryBudget::Reservation::Reservation(Reservation&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

MemoryBudget::Reservation::~Reservation() {
    if (budget_ != nullptr) budget_->release(bytes_);
}

MemoryBudget::Reservation MemoryBudget::reserve(std::int64_t bytes, std::stop_token stop) {
    // With a capacity of 100, a request for 150 becomes 100 and a negative one becomes 0.
    bytes = std::clamp<std::int64_t>(bytes, 0, capacity_);
    std::unique_lock lock(mutex_);
    Waiter self{bytes};
    waiters_.push_back(&self);
    grantInOrder();
    changed_.notify_all();
    if (!changed_.wait(lock, stop, [&] { return self.granted; })) {
        waiters_.remove(&self);
        // Those behind may fit now that this one no longer waits in front.
        grantInOrder();
        changed_.notify_all();
        throw CancelledError();
    }
    return Reservation(this, bytes);
}

void MemoryBudget::grantInOrder() {
    // Stops at the first waiter that does not fit: with 30 free, a front request for 50 also holds
    // back a 20 behind it.
    while (!waiters_.empty() && waiters_.front()->bytes <= available_) {
        Waiter* next = waiters_.front();
        waiters_.pop_front();
        available_ -= next->bytes;
        next->granted = true;
    }
}

void MemoryBudget::release(std::int64_t bytes) {
    std::lock_guard lock(mutex_);
    available_ += bytes;
    grantInOrder();
    changed_.notify_all();
}

std::int64_t MemoryBudget::available() const {
    std::lock_guard lock(mutex_);
    return available_;
}

std::size_t MemoryBudget::waiting() const {
    std::lock_guard lock(mutex_);
    return waiters_.size();
}

}  // namespace kestrum
