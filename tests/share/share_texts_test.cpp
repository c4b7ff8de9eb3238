#include "share/share_texts.h"

#include <cmath>
#include <limits>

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

TEST(ShareTexts, SizeChangeRoundsHalvesAwayFromZero) {
    struct Case {
        std::int64_t original, estimate;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {1'000'000, 996'000, "(about the same)"},
        {1'000'000, 1'000'000, "(about the same)"},
        {1'000'000, 995'000, "(1% smaller)"},  // half a per cent rounds away from zero
        {1'000'000, 994'000, "(1% smaller)"},
        {1'000'000, 1'005'000, "(1% larger)"},
        {1'000'000, 2'500'000, "(150% larger)"},
        {1'000'000, 0, "(100% smaller)"},
        {3, 1, "(67% smaller)"},
        {1, std::numeric_limits<std::int64_t>::max(), "(922337203685477580800% larger)"},
        {0, 5'000, std::nullopt},
        {-1, 5'000, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sizeChangeText(c.original, c.estimate), c.expected) << c.original << " -> " << c.estimate;
    }
}

TEST(ShareTexts, CountLineNamesOnlyWhatIsUnderWay) {
    const std::string dot = " \u00B7 ";
    struct Case {
        std::int64_t finished, expected, uploading, converting, pending;
        std::string line;
    };
    const Case cases[] = {
        {3, 10, 0, 0, 0, "3 of 10 done"},
        {0, 5, 1, 2, 0, "0 of 5 done" + dot + "1 uploading" + dot + "2 converting"},
        {2, 7, 0, 0, 4, "2 of 7 done" + dot + "4 still preparing"},
        {1200, 1300, 4, 0, 96, "1200 of 1300 done" + dot + "4 uploading" + dot + "96 still preparing"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(uploadCountLine(c.finished, c.expected, c.uploading, c.converting, c.pending), c.line);
    }
}

TEST(ShareTexts, TransferLineShowsTheSpeedAboveOneKilobytePerSecond) {
    const std::string dot = " \u00B7 ";
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        std::int64_t sent;
        double rate;
        std::string line;
    };
    const Case cases[] = {
        {0, 0, "Zero KB sent"},
        {12'345'678, 1024, "12.3 MB sent"},
        {1'000, 1024.5, "1 KB sent" + dot + "1 KB/s"},
        {5'000'000, 1'249'999.9, "5 MB sent" + dot + "1.2 MB/s"},  // whole bytes, not rounded up
        {5'000'000, std::nan(""), "5 MB sent"},
        {5'000'000, infinity, "5 MB sent"},
        {5'000'000, 1e300, "5 MB sent" + dot + "9.22 EB/s"},
    };
    for (const auto& c : cases) EXPECT_EQ(transferLine(c.sent, c.rate), c.line) << c.rate;
}

TEST(ShareTexts, DurationInSecondsBelowAMinuteElseTwoUnits) {
    const std::pair<double, const char*> cases[] = {
        {0.2, "1s"},   {0, "1s"},      {59.4, "59s"},    {59.6, "60s"},  // the units follow the unrounded time
        {60, "1m"},    {119.5, "2m"},  {125, "2m 5s"},   {3600, "1h"},
        {3605, "1h"},  {3725, "1h 2m"}, {90061, "25h 1m"}, {std::nan(""), ""},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(durationText(seconds), text) << seconds;
}

}  // namespace
}  // namespace kestrum
