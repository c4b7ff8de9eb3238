#pragma once

#include <cstdint>

namespace kestrum {

// How a file of a recorded size is cut into parts: 20 MiB parts, or one ten-
// thousandth of the size (rounded up) when that is larger, so an upload never
// has more than 10,000 parts. Parts are numbered from 1; the last may be short.
struct MultipartPlan {
    std::int64_t partSize = 0;
    std::int64_t partCount = 0;

    static constexpr std::int64_t minimumPartSize = 20'971'520;
    static constexpr std::int64_t signingBatch = 10;
    static constexpr int partsInFlight = 3;

    static MultipartPlan forSize(std::int64_t size);
    std::int64_t offset(std::int64_t partNumber) const { return (partNumber - 1) * partSize; }
    std::int64_t length(std::int64_t partNumber, std::int64_t size) const;
};

}  // namespace kestrum
