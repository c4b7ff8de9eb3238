/*
 * Computes how a file is divided into upload parts.
 */
#include "core/multipart_plan.h"

#include <algorithm>
#include <cmath>

namespace kestrum {

MultipartPlan MultipartPlan::forSize(std::int64_t size) {
    MultipartPlan plan;
    const auto tenThousandth = static_cast<std::int64_t>(std::ceil(static_cast<double>(size) / 10'000.0));
    plan.partSize = std::max(tenThousandth, minimumPartSize);
    plan.partCount = size <= 0 ? 0 : (size + plan.partSize - 1) / plan.partSize;
    return plan;
}

std::int64_t MultipartPlan::length(std::int64_t partNumber, std::int64_t size) const {
    // For 50,000,000 bytes, part 3 starts at 41,943,040 and holds the remaining 8,056,960; a part
    // past the end gets 0.
    return std::clamp<std::int64_t>(size - offset(partNumber), 0, partSize);
}

}  // namespace kestrum
