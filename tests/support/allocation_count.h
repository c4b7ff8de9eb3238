#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace kestrum::testing {

// Counts the allocations (operator new) made on the calling thread while it lives:
// the work a step does on the main thread, apart from what workers do meanwhile.
// One at a time per thread.
class AllocationCount {
public:
    AllocationCount();
    ~AllocationCount();
    AllocationCount(const AllocationCount&) = delete;
    AllocationCount& operator=(const AllocationCount&) = delete;

    std::size_t count() const;

private:
    std::size_t start_;
};

// The most memory that `call` held at once through operator new, on any thread,
// beyond what was held before it. One call at a time.
std::int64_t peakBytesOf(const std::function<void()>& call);

}  // namespace kestrum::testing
