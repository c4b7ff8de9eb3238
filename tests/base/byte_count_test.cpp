#include "base/byte_count.h"

#include <gtest/gtest.h>

namespace kestrum {
namespace {

TEST(ByteCount, DecimalUnitsLikeAFileManager) {
    EXPECT_EQ(formatByteCount(0), "Zero KB");
    EXPECT_EQ(formatByteCount(999), "999 bytes");
    EXPECT_EQ(formatByteCount(1024), "1 KB");
    EXPECT_EQ(formatByteCount(999'999), "1 MB");
    EXPECT_EQ(formatByteCount(1'250'000), "1.3 MB");
    EXPECT_EQ(formatByteCount(1'234'567'890), "1.23 GB");
}

}  // namespace
}  // namespace kestrum
