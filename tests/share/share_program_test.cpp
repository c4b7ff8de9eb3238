// kestrum-share itself, started as the file manager starts it (without a display:
// Qt draws offscreen).
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "support/run_tool.h"
#include "support/temp_dir.h"

extern char** environ;

namespace kestrum {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;

const fs::path program = KESTRUM_SHARE_PROGRAM;

TEST(ShareProgram, UsageAndMistakes) {
    const auto help = testing::runTool({program.string(), "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.output.starts_with("usage: kestrum-share FILE_OR_URI...")) << help.output;
    EXPECT_EQ(testing::runTool({program.string(), "--frobnicate", "a.jpg"}).status, 2);
}

// A termination signal cancels the share: its work folder goes, and the exit
// status tells which signal ended it.
TEST(ShareProgram, ASignalCancelsTheShareAndCleansUp) {
    TempDir home;
    testing::writeFile(home / "photo.jpg", "not really a photo");
    ScopedEnv homeEnv("HOME", home.path().string());
    ScopedEnv data("XDG_DATA_HOME", (home / "data").string());
    ScopedEnv config("XDG_CONFIG_HOME", (home / "config").string());
    ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
    // No session bus: no keyring of the test's session is woken; the share asks for a sign-in.
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home / "no-bus").string());

    const std::string file = (home / "photo.jpg").string();
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(file.c_str()), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);

    const fs::path shares = home / "data/kestrum-uploader/Library/Caches/Shares";
    const auto workFolders = [&] {
        int count = 0;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(shares, ignored)) {
            if (entry.path().filename().string().starts_with("KestrumShare-") &&
                fs::exists(entry.path() / "share.lock")) {
                ++count;
            }
        }
        return count;
    };
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (workFolders() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(workFolders(), 1) << "the share began";

    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    EXPECT_EQ(workFolders(), 0);
}

}  // namespace
}  // namespace kestrum
