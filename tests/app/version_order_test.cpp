/*
 * Checks a comparison of version strings and how an app's version entry, build entry and file date
 * are read. The first test runs a table of pairs through the comparison in both directions. The
 * second gives the entry readers absent, empty and malformed text, then reads dates from a file it
 * makes and from the running test program.
 */
#include "app/version_order.h"

#include <gtest/gtest.h>

#include "app/app_version.h"
#include "support/temp_dir.h"

namespace kestrum {
namespace {

TEST(VersionOrder, ReadsVersionsAsPeopleDo) {
    struct Case {
        const char* a;
        const char* b;
        std::strong_ordering order;
    };
    const Case cases[] = {
        {"1.10", "1.9", std::strong_ordering::greater},
        {"2.1.0", "2.1", std::strong_ordering::equal},
        {"2.1.0.0", "2.1", std::strong_ordering::equal},
        {"2.1.1", "2.1", std::strong_ordering::greater},
        {"2.0", "2", std::strong_ordering::equal},
        {"14.0", "14.0.0", std::strong_ordering::equal},
        {"2.10.0", "2.9.9", std::strong_ordering::greater},
        {"1.02", "1.2", std::strong_ordering::equal},
        {"2.1-beta", "2.1", std::strong_ordering::greater},
        {"2.1b", "2.1a", std::strong_ordering::greater},
        {"10", "9", std::strong_ordering::greater},
        {"99999999999999999999999.1", "99999999999999999999998.9", std::strong_ordering::greater},
        {"0", "", std::strong_ordering::greater},
        {"", "", std::strong_ordering::equal},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
        // Swapping the arguments must mirror the result: 0 <=> greater is less, and equal stays
        // equal.
        EXPECT_EQ(compareVersions(c.b, c.a), 0 <=> compareVersions(c.a, c.b)) << c.b << " vs " << c.a;
    }
}

TEST(AppVersion, EntriesAndTheExecutablesDate) {
    EXPECT_EQ(AppVersion::versionFrom(std::nullopt), "0");
    EXPECT_EQ(AppVersion::versionFrom(""), "0");
    EXPECT_EQ(AppVersion::versionFrom("2.1"), "2.1");
    // The whole entry has to be a number that fits 64 bits: "4a", " 4" and the 20-digit value all
    // give 0 rather than a partial or clamped number.
    const std::pair<std::optional<std::string_view>, std::int64_t> builds[] = {
        {std::nullopt, 0}, {"", 0}, {"42", 42}, {"+7", 7}, {"-3", -3}, {"4a", 0}, {" 4", 0}, {"1.5", 0},
        {"99999999999999999999", 0},
    };
    for (const auto& [entry, build] : builds) EXPECT_EQ(AppVersion::buildFrom(entry), build) << entry.value_or("none");
    EXPECT_EQ(AppVersion::version(), KESTRUM_TEST_APP_VERSION);

    testing::TempDir dir;
    EXPECT_FALSE(AppVersion::modificationTime(dir / "missing"));
    testing::writeFile(dir / "program", "x");
    // Whole seconds, here 13:00 UTC on 9 March 2024, so the value can be compared exactly after
    // its trip through the file clock.
    const std::chrono::sys_seconds when = std::chrono::sys_days(std::chrono::year(2024) / 3 / 9) + std::chrono::hours(13);
    std::filesystem::last_write_time(dir / "program", std::chrono::file_clock::from_sys(when));
    EXPECT_EQ(AppVersion::modificationTime(dir / "program"), when);
    const auto built = AppVersion::buildDate();
    ASSERT_TRUE(built) << "the test program's own file";
    EXPECT_LE(*built, std::chrono::system_clock::now());
}

}  // namespace
}  // namespace kestrum
