/*
 * Checks how OsRelease takes the ID and version from os-release text, given as strings to parse()
 * and as a file to read(), which yields an empty result when the file is missing.
 */
#include "platform/os_release.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kestrum {
namespace {

TEST(OsRelease, ReadsIdAndVersionAsTheShellWould) {
    struct Case {
        std::string text;
        std::optional<std::string> id;
        std::optional<std::string> version;
    };
    // An unclosed quote or an empty value leaves its own field unset without spoiling the other:
    // the fifth text still yields the ID x"y.
    const Case cases[] = {
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\nID=debian\n", "debian", "12"},
        {"ID=ubuntu\nVERSION_ID='24.04'\n", "ubuntu", "24.04"},
        {"# a comment\n  ID=fedora  \r\nVERSION_ID=40\n", "fedora", "40"},
        {"ID=arch\nBUILD_ID=rolling\n", "arch", std::nullopt},
        {"ID=\"x\\\"y\"\nVERSION_ID=\"1\n", "x\"y", std::nullopt},
        {"VERSION_ID=\"\"\nnonsense\n=3\n", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto release = OsRelease::parse(c.text);
        EXPECT_EQ(release.id, c.id) << c.text;
        EXPECT_EQ(release.versionID, c.version) << c.text;
    }
    testing::TempDir dir;
    EXPECT_FALSE(OsRelease::read(dir / "missing"));
    testing::writeFile(dir / "os-release", "ID=debian\nVERSION_ID=\"12\"\n");
    EXPECT_EQ(OsRelease::read(dir / "os-release")->versionID, "12");
}

}  // namespace
}  // namespace kestrum
