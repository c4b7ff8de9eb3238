#include "core/part_progress.h"

namespace kestrum {

void PartProgress::update(std::int64_t partNumber, std::int64_t sent) {
    // Summed and reported in one step: a sum reported after the lock was let go
    // could overtake a later, larger one.
    std::lock_guard lock(lock_);
    parts_[partNumber] = sent;
    std::int64_t total = 0;
    for (const auto& [number, bytes] : parts_) total += bytes;
    report_(total);
}

}  // namespace kestrum
