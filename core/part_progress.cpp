#include "core/part_progress.h"

namespace kestrum {

void PartProgress::update(std::int64_t partNumber, std::int64_t sent) {
    std::int64_t total = 0;
    {
        std::lock_guard lock(lock_);
        parts_[partNumber] = sent;
        for (const auto& [number, bytes] : parts_) total += bytes;
    }
    if (report_) report_(total);
}

}  // namespace kestrum
