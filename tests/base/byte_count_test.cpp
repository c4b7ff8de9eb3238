/*
 * Pins the text of formatByteCount() from zero to both ends of the signed 64-bit range, in steps
 * of 1000.
 */
#include "base/byte_count.h"

#include <limits>

#include <gtest/gtest.h>

namespace kestrum {
namespace {

TEST(ByteCount, DecimalUnitsLikeAFileManager) {
    struct Case {
        std::int64_t bytes;
        const char* expected;
    };
    // MB keeps one decimal, so 999'950'000 would round to 1000.0 MB and becomes 1 GB. The minimum
    // has no positive counterpart in 64 bits, so plain negation would overflow.
    const Case cases[] = {
        {0, "Zero KB"},
        {1, "1 byte"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {1024, "1 KB"},
        {1499, "1 KB"},
        {1500, "2 KB"},
        {999'499, "999 KB"},
        {999'999, "1 MB"},
        // A value whose rounded form would read 1000 takes the next unit.
        {999'500, "1 MB"},
        {1'250'000, "1.3 MB"},
        {3'200'000, "3.2 MB"},
        {999'949'999, "999.9 MB"},
        {999'950'000, "1 GB"},
        {1'234'567'890, "1.23 GB"},
        {999'995'000'000, "1 TB"},
        {-1'500'000, "-1.5 MB"},
        {std::numeric_limits<std::int64_t>::max(), "9.22 EB"},
        {std::numeric_limits<std::int64_t>::min(), "-9.22 EB"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatByteCount(c.bytes), c.expected) << c.bytes;
}

}  // namespace
}  // namespace kestrum
