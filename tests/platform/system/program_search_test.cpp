/*
 * Checks how a program's folder is found: by walking a PATH-style string, by the order of
 * preference between a chosen folder, the running executable's own folder and PATH, and by a
 * folder named in an environment variable. Each test builds real files in a temporary directory
 * and sets their permission bits, because the search looks at the disk and not just at the text.
 * Relative and empty entries must be passed over throughout.
 */
#include "platform/system/program_search.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kestrum {
namespace {

using testing::TempDir;

TEST(ProgramSearchTest, FindsTheFirstAbsoluteFolderWithAnExecutableProgram) {
    TempDir dir;
    const auto plain = dir / "plain";
    const auto tool = dir / "tool";
    const auto folderNamed = dir / "folder";
    testing::writeFile(plain / "ffmpeg", "");  // not executable
    testing::writeFile(tool / "ffmpeg", "#!/bin/sh\n");
    std::filesystem::permissions(tool / "ffmpeg", std::filesystem::perms::owner_all);
    // Folders normally carry execute bits too, so a check of the permission bits alone would
    // accept this one.
    std::filesystem::create_directories(folderNamed / "ffmpeg");  // a folder, not a program

    struct Case {
        std::string path;
        std::optional<std::filesystem::path> found;
    };
    // The folder comes back spelled as its entry was: the last case keeps its trailing slash, and
    // std::filesystem::path treats "tool/" and "tool" as different values.
    const std::vector<Case> cases{
        {plain.string() + ":" + tool.string(), tool},
        {folderNamed.string() + ":" + plain.string(), std::nullopt},
        {"", std::nullopt},
        {":" + tool.string(), tool},
        {"relative/bin:" + tool.string() + "/", std::filesystem::path(tool.string() + "/")},
    };
    for (const auto& c : cases) EXPECT_EQ(findProgramFolder("ffmpeg", c.path), c.found) << c.path;
    EXPECT_TRUE(isExecutableFile(tool / "ffmpeg"));
    EXPECT_FALSE(isExecutableFile(plain / "ffmpeg"));
    EXPECT_FALSE(isExecutableFile(folderNamed / "ffmpeg"));
}

TEST(ProgramSearchTest, RelativeEntriesAreNeverSearched) {
    TempDir dir;
    testing::writeFile(dir / "ffmpeg", "#!/bin/sh\n");
    std::filesystem::permissions(dir / "ffmpeg", std::filesystem::perms::owner_all);
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    // Both entries, "." and the empty one after the colon, conventionally mean the current folder,
    // which does hold a runnable ffmpeg here.
    EXPECT_EQ(findProgramFolder("ffmpeg", ".:"), std::nullopt);
    // The working directory belongs to the whole process, so it is put back for later tests and
    // before dir goes away.
    std::filesystem::current_path(previous);
}

TEST(ProgramSearchTest, ChosenFolderThenThisExecutablesFolderThenPath) {
    TempDir dir;
    const auto tools = dir / "tools";
    // The second name also exists beside the running test, so finding it there and not in tools
    // shows which of the two wins.
    for (const std::string name : {"kestrum-tool", "kestrum_tests_platform"}) {
        testing::writeFile(tools / name, "#!/bin/sh\n");
        std::filesystem::permissions(tools / name, std::filesystem::perms::owner_all);
    }
    testing::ScopedEnv path("PATH", "bin:" + tools.string());
    // The chosen folder was never created: a choice is returned as given, without looking for the
    // program in it.
    EXPECT_EQ(programFolder("kestrum-tool", dir / "chosen"), dir / "chosen");
    EXPECT_EQ(programFolder("kestrum-tool", std::nullopt), tools);
    EXPECT_EQ(programFolder("kestrum_tests_platform", std::nullopt), runningExecutableFolder());
    EXPECT_EQ(programFolder("kestrum-missing-tool", std::nullopt), std::nullopt);
}

TEST(ProgramSearchTest, FolderFromEnvironmentMustBeAnAbsoluteFolder) {
    TempDir dir;
    testing::writeFile(dir / "file", "");
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::filesystem::path>>> cases{
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"relative/folder", std::nullopt},
        {(dir / "file").string(), std::nullopt},
        {(dir / "missing").string(), std::nullopt},
        {dir.path().string(), dir.path()},
    };
    for (const auto& [value, expected] : cases) {
        testing::ScopedEnv variable("KESTRUM_TEST_FOLDER", value);
        EXPECT_EQ(folderFromEnvironment("KESTRUM_TEST_FOLDER"), expected) << value.value_or("(unset)");
    }
}

TEST(ProgramSearchTest, TheRunningExecutablesFolderHoldsThisTest) {
    // Holds as long as the test binary is built under this name.
    EXPECT_TRUE(std::filesystem::exists(runningExecutableFolder() / "kestrum_tests_platform"));
}

}  // namespace
}  // namespace kestrum
