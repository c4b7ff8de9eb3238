#include "support/allocation_count.h"

#include <cstdlib>
#include <new>

namespace {

// Plain values only: read inside operator new, on any thread, at any time.
thread_local bool counting = false;
thread_local std::size_t allocations = 0;

void* allocate(std::size_t size) {
    if (counting) ++allocations;
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}

}  // namespace

// Replaces the program's operator new while this file is linked in (the tests that
// count use it); memory comes from malloc as before.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

namespace kestrum::testing {

AllocationCount::AllocationCount() : start_(allocations) { counting = true; }

AllocationCount::~AllocationCount() { counting = false; }

std::size_t AllocationCount::count() const { return allocations - start_; }

}  // namespace kestrum::testing
