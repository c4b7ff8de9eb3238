/*
 * Runs the command line parser over a table of argument lists and checks the two switches it
 * yields. Foreground is derived from them: it holds only when neither switch was given.
 */
#include "app/launch_arguments.h"

#include <gtest/gtest.h>

namespace kestrum {
namespace {

TEST(LaunchArguments, OnlyExactSwitchesCount) {
    struct Case {
        std::vector<std::string> arguments;
        LaunchArguments expected;
    };
    // Expected values are background first, then checkFolderAccess. A switch must match a whole
    // argument, case included, so "--background=1" and " --background" count for nothing, and an
    // empty list is valid input.
    const Case cases[] = {
        {{"/usr/bin/kestrum-uploader"}, {false, false}},
        {{"kestrum-uploader", "--background"}, {true, false}},
        {{"kestrum-uploader", "--check-folder-access"}, {false, true}},
        {{"kestrum-uploader", "--check-folder-access", "--background"}, {true, true}},
        // The program's own path counts as an argument too.
        {{"--background"}, {true, false}},
        {{"kestrum-uploader", "--background=1", "--backgrounds", "-background", "--BACKGROUND", " --background"},
         {false, false}},
        {{"kestrum-uploader", "--check-folder-access2", "/tmp/--background"}, {false, false}},
        {{}, {false, false}},
    };
    for (const auto& c : cases) {
        const auto launch = LaunchArguments::parse(c.arguments);
        EXPECT_EQ(launch, c.expected) << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(launch.isForeground(), !c.expected.background && !c.expected.checkFolderAccess);
    }
}

}  // namespace
}  // namespace kestrum
