#include "share/share_texts.h"

#include <gtest/gtest.h>

#include "base/byte_count.h"

namespace kestrum {
namespace {

TEST(ShareTexts, PluralsAddAnSUnlessTheCountIsOne) {
    struct Case {
        std::int64_t count;
        const char* expected;
    };
    for (const auto& c : {Case{0, "0 photos"}, Case{1, "1 photo"}, Case{2, "2 photos"}, Case{1000, "1000 photos"},
                          Case{-1, "-1 photos"}}) {
        EXPECT_EQ(countedNoun(c.count, "photo"), c.expected);
    }
}

TEST(ShareTexts, ByteCountsInDecimalUnitsAsAFileManagerShowsThem) {
    struct Case {
        std::int64_t bytes;
        const char* expected;
    };
    const Case cases[] = {
        {0, "Zero KB"},
        {1, "1 byte"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {1499, "1 KB"},
        {1500, "2 KB"},
        {999'499, "999 KB"},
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

TEST(ShareTexts, Summary) {
    struct Case {
        std::int64_t images, videos, others, loaded, total, bytes;
        std::string expected;
    };
    const std::string dot = " \u00B7 ";
    const Case cases[] = {
        {0, 0, 0, 0, 0, 0, "Nothing to upload"},
        {2, 1, 0, 1, 3, 5, "2 photos, 1 video" + dot + "preparing 1 of 3\u2026"},
        {1, 2, 0, 3, 3, 3'200'000, "1 photo, 2 videos" + dot + "3.2 MB"},
        {0, 0, 1, 1, 1, 999, "1 file" + dot + "999 bytes"},
        {1, 0, 3, 2, 4, 0, "1 photo, 3 files" + dot + "preparing 2 of 4\u2026"},
        {0, 1, 0, 1, 1, 0, "1 video" + dot + "Zero KB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shareSummary(c.images, c.videos, c.others, c.loaded, c.total, c.bytes), c.expected) << c.expected;
    }
}

TEST(ShareTexts, SizeComparisonOnlyWhenTheUploadChangedTheSize) {
    EXPECT_EQ(sizeComparisonText(12'000'000, 4'100'000), "12 MB \u2192 4.1 MB");
    EXPECT_EQ(sizeComparisonText(1'000, 2'000), "1 KB \u2192 2 KB");
    EXPECT_EQ(sizeComparisonText(5'000, 0), std::nullopt);
    EXPECT_EQ(sizeComparisonText(5'000, 5'000), std::nullopt);
}

}  // namespace
}  // namespace kestrum
