#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <stop_token>

namespace kestrum {

// Bytes of memory shared by work that runs side by side: each piece reserves what
// it will hold at most before it starts, and waits until that much is free. Waiters
// are served strictly in the order they asked, so a large reservation is not
// starved by small ones passing it. A reservation larger than the whole budget
// waits until it is alone.
class MemoryBudget {
public:
    explicit MemoryBudget(std::int64_t capacity);

    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    // Held bytes, given back on every path.
    class Reservation {
    public:
        Reservation(Reservation&& other) noexcept;
        Reservation& operator=(Reservation&&) = delete;
        Reservation(const Reservation&) = delete;
        Reservation& operator=(const Reservation&) = delete;
        ~Reservation();

        std::int64_t bytes() const { return bytes_; }

    private:
        friend class MemoryBudget;
        Reservation(MemoryBudget* budget, std::int64_t bytes) : budget_(budget), bytes_(bytes) {}

        MemoryBudget* budget_;
        std::int64_t bytes_;
    };

    // Waits until `bytes` (at most the capacity) are free. Throws CancelledError
    // when `stop` is requested before then.
    Reservation reserve(std::int64_t bytes, std::stop_token stop = {});

    std::int64_t capacity() const { return capacity_; }
    std::int64_t available() const;
    std::size_t waiting() const;

private:
    struct Waiter {
        std::int64_t bytes;
        bool granted = false;
    };

    // Grants the oldest waiters while they fit; called with the lock held.
    void grantInOrder();
    void release(std::int64_t bytes);

    const std::int64_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::int64_t available_;
    std::list<Waiter*> waiters_;
};

}  // namespace kestrum
