#pragma once

#include <memory>

#include "base/async_limiter.h"

namespace kestrum {

// Image conversions in parallel for a machine with `processors` active processors:
// 2 below 4 processors, else half of them, at most 4.
int defaultImageConcurrency(int processors);
// The same for this machine, computed once per process.
int defaultImageConcurrency();

// The two conversion limiters of one job or share.
struct ConversionLimits {
    std::shared_ptr<AsyncLimiter> image;
    std::shared_ptr<AsyncLimiter> video;

    static ConversionLimits make();
    // With another number of image conversions at once (at least 1): benchmarks.
    static ConversionLimits make(int imageSlots);
};

}  // namespace kestrum
