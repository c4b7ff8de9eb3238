/*
 * Checks the desktop entry in the source tree, then installs the built program into a temporary
 * prefix and follows the installed entry to its icon and executable. It needs
 * desktop-file-validate and cmake on the path, and a build tree that is already built, since an
 * install does not build.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace kestrum {
namespace {

const std::filesystem::path source = KESTRUM_SOURCE_DIR;
const std::filesystem::path entry = source / "packaging" / "kestrum-uploader.desktop";

// Splits at the first '=', so a value may contain more of them. Group headers and other lines
// without one are skipped, and a repeated key keeps its last value.
std::map<std::string, std::string> desktopEntry(const std::filesystem::path& file) {
    std::map<std::string, std::string> keys;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const auto equals = line.find('=');
        if (equals != std::string::npos) keys[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return keys;
}

TEST(Packaging, DesktopEntryIsValid) {
    const auto result = testing::runTool({"desktop-file-validate", entry.string()});
    EXPECT_EQ(result.status, 0) << result.output;
    // The validator can print hints and still exit with 0, so its output has to be empty too.
    EXPECT_EQ(result.output, "");
    const auto keys = desktopEntry(entry);
    EXPECT_EQ(keys.at("Exec"), "kestrum-uploader");
    EXPECT_EQ(keys.at("Name"), "Kestrum Uploader");
}

// The program, its entry and the icon it names land where desktops look for them.
TEST(Packaging, InstallsTheProgramTheEntryAndItsIcon) {
    testing::TempDir prefix;
    const auto result = testing::runTool(
        {"cmake", "--install", KESTRUM_BUILD_DIR, "--prefix", prefix.path().string(), "--component", "desktop"});
    ASSERT_EQ(result.status, 0) << result.output;
    const auto installed = prefix / "share/applications/kestrum-uploader.desktop";
    ASSERT_TRUE(std::filesystem::is_regular_file(installed));
    const auto icon = desktopEntry(installed).at("Icon");
    EXPECT_TRUE(std::filesystem::is_regular_file(prefix / ("share/icons/hicolor/scalable/apps/" + icon + ".svg")))
        << icon;
    // Exec is used as a plain file name here, so adding arguments to it would break this lookup.
    const auto program = prefix / "bin" / desktopEntry(installed).at("Exec");
    EXPECT_EQ(::access(program.c_str(), X_OK), 0) << program;
}

}  // namespace
}  // namespace kestrum
