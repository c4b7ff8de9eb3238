/*
 * Holds the share's text functions to their exact wording with plain numbers as input, so no
 * model, fixture or window is involved.
 */
#include "share/share_texts.h"

#include <gtest/gtest.h>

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

TEST(ShareTexts, Summary) {
    struct Case {
        std::int64_t images, videos, others, loaded, total, bytes;
        std::string expected;
    };
    const std::string dot = " \u00B7 ";
    // While fewer items are loaded than shared, progress takes the place of the size: 1 of 3
    // loaded reads "preparing 1 of 3" and its 5 bytes go unmentioned. With all loaded the size
    // shows in decimal units, 3'200'000 as 3.2 MB. Kinds with a count of 0 are left out.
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
    // No uploaded bytes means nothing to compare, so 0 gives no text although it differs from
    // 5'000.
    EXPECT_EQ(sizeComparisonText(5'000, 0), std::nullopt);
    EXPECT_EQ(sizeComparisonText(5'000, 5'000), std::nullopt);
}

}  // namespace
}  // namespace kestrum
