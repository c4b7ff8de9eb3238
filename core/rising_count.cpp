/*
 * Filters a running count so that only rises, a first 0 included, get through.
 */
#include "core/rising_count.h"

namespace kestrum {

void RisingCount::operator()(std::int64_t count) {
    std::lock_guard lock(lock_);
    if (count <= reported_) return;
    reported_ = count;
    if (report_) report_(count);
}

}  // namespace kestrum
