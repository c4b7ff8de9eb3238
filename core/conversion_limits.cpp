/*
 * Chooses how many image and video conversions run side by side, and creates the process-wide
 * memory budget on first use.
 */
#include "core/conversion_limits.h"

#include <algorithm>

#include "platform/system/processor_count.h"

namespace kestrum {

int defaultImageConcurrency(int processors) {
    if (processors < 4) return 2;
    return std::min(processors / 2, 4);
}

int defaultImageConcurrency() {
    static const int value = defaultImageConcurrency(activeProcessorCount());
    return value;
}

MemoryBudget& sharedImageMemoryBudget() {
    static MemoryBudget budget(imageMemoryBudgetBytes);
    return budget;
}

ConversionLimits ConversionLimits::make() { return make(defaultImageConcurrency()); }

ConversionLimits ConversionLimits::make(int imageSlots) {
    // Each call creates fresh limiters, while copies of the struct share them. A count of 0 or
    // less becomes 1.
    return ConversionLimits{
        std::make_shared<AsyncLimiter>(std::max(1, imageSlots)),
        std::make_shared<AsyncLimiter>(1),
    };
}

}  // namespace kestrum
