#include "support/allocation_count.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Plain values only: read inside operator new, on any thread, at any time.
thread_local bool counting = false;
thread_local std::size_t allocations = 0;

std::atomic<bool> measuring{false};
std::atomic<std::int64_t> held{0};
std::atomic<std::int64_t> peak{0};

void* allocate(std::size_t size) {
    if (counting) ++allocations;
    void* memory = std::malloc(size == 0 ? 1 : size);
    if (memory == nullptr) throw std::bad_alloc();
    if (measuring.load(std::memory_order_relaxed)) {
        const auto now = held += static_cast<std::int64_t>(malloc_usable_size(memory));
        auto seen = peak.load();
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
    }
    return memory;
}

void release(void* memory) noexcept {
    if (memory != nullptr && measuring.load(std::memory_order_relaxed)) {
        held -= static_cast<std::int64_t>(malloc_usable_size(memory));
    }
    std::free(memory);
}

}  // namespace

// Replaces the program's operator new while this file is linked in (the tests that
// count use it); memory comes from malloc as before.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
// The library's temporary buffers ask without exceptions; they are freed by the
// plain operator delete below, so they must come from malloc too.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { release(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { release(memory); }
void operator delete(void* memory) noexcept { release(memory); }
void operator delete[](void* memory) noexcept { release(memory); }
void operator delete(void* memory, std::size_t) noexcept { release(memory); }
void operator delete[](void* memory, std::size_t) noexcept { release(memory); }

namespace kestrum::testing {

AllocationCount::AllocationCount() : start_(allocations) { counting = true; }

AllocationCount::~AllocationCount() { counting = false; }

std::size_t AllocationCount::count() const { return allocations - start_; }

std::int64_t peakBytesOf(const std::function<void()>& call) {
    held = 0;
    peak = 0;
    measuring = true;
    call();
    measuring = false;
    return peak;
}

}  // namespace kestrum::testing
