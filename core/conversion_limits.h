#pragma once

#include <cstdint>
#include <memory>

#include "base/async_limiter.h"
#include "base/memory_budget.h"

namespace kestrum {

// Image conversions in parallel for a machine with `processors` active processors:
// 2 below 4 processors, else half of them, at most 4.
int defaultImageConcurrency(int processors);
// The same for this machine, computed once per process.
int defaultImageConcurrency();

// The memory that the photo conversions of a process hold together at most: each
// reserves what it will need before it decodes (ImageMemoryNeed), so that the
// image limiter's conversions side by side stay under 2 GiB with the rest of the
// process, whatever the photos; one that would need more alone is refused.
inline constexpr std::int64_t imageMemoryBudgetBytes = std::int64_t{1792} << 20;
// The one budget of this process, shared by every job and share.
MemoryBudget& sharedImageMemoryBudget();

// The two conversion limiters of one job or share.
struct ConversionLimits {
    std::shared_ptr<AsyncLimiter> image;
    std::shared_ptr<AsyncLimiter> video;

    static ConversionLimits make();
    // With another number of image conversions at once (at least 1): benchmarks.
    static ConversionLimits make(int imageSlots);
};

}  // namespace kestrum
