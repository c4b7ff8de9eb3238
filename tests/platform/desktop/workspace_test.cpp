/*
 * Checks how programs are launched detached and how pages and folders are handed to an opener
 * program. Shell scripts written into a temporary directory play the launched program and record
 * what they received in a file there. A detached program is not a child that can be waited for, so
 * the tests poll that file for a bounded time before comparing it. Launch failures and refused
 * input, in contrast, come back to the caller as exceptions and need no polling.
 */
#include "platform/desktop/workspace.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "platform/desktop/detached_process.h"
#include "platform/desktop/xdg_workspace.h"
#include "platform/files/file_descriptor.h"
#include "support/temp_dir.h"
#include "support/thrown_by.h"

namespace kestrum {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::thrownBy;
using testing::writeFile;

// Waits (bounded) for a detached program to finish writing `done`.
bool waitForFile(const std::filesystem::path& done) {
    // At most 1000 sleeps of 10 ms, so a program that never reports costs about ten seconds
    // instead of hanging the run; a file that is already there costs no sleep.
    for (int i = 0; i < 1000 && !std::filesystem::exists(done); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::filesystem::exists(done);
}

// The owner's execute permission is what lets the file be started directly; the kernel then picks
// the shell from its first line.
std::filesystem::path script(const TempDir& dir, const std::string& name, const std::string& body) {
    const auto path = dir / name;
    writeFile(path, "#!/bin/sh\n" + body);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

TEST(DetachedProcess, RunsAloneInItsOwnSessionWithNothingOfOurs) {
    TempDir dir;
    // A descriptor that other code opened without close-on-exec must not leak (a
    // high number, apart from those the shell opens for itself).
    FileDescriptor opened(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
    // F_DUPFD takes the lowest free number from 40 up and leaves close-on-exec clear on the copy,
    // so a plain fork and exec would pass it on.
    FileDescriptor stray(::fcntl(opened.get(), F_DUPFD, 40));
    ASSERT_TRUE(stray.isOpen());
    // The script writes to a .tmp name and renames it at the end. The rename makes the whole
    // report appear at once, so waitForFile cannot return on a half-written one.
    const auto out = dir / "report";
    // The shell's own descriptors are read before anything is redirected.
    const auto program = script(dir, "probe",
                                "session=$(cut -d' ' -f6 /proc/$$/stat)\n"  // after "pid (name) state ppid pgrp"
                                "stdio=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                                "fds=$(ls /proc/$$/fd)\n"
                                "args=$(printf '%s|' \"$@\")\n"
                                "printf '%s\\n' \"$session\" \"$stdio\" \"$fds\" \"$args\" > '" + out.string() + ".tmp'\n"
                                "mv '" + out.string() + ".tmp' '" + out.string() + "'\n");
    DetachedProcess::start(program, {"two words", "$HOME;`id`", ""});

    int status = 0;
    // With WNOHANG, 0 would mean a child still running and a positive number one that had just
    // ended. Only -1 with ECHILD means that this process has no child at all.
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1) << "the program must not be our child";
    EXPECT_EQ(errno, ECHILD);
    ASSERT_TRUE(waitForFile(out));
    std::istringstream report(readFile(out));
    std::string session, in, output, errors, line, fds;
    std::getline(report, session);
    std::getline(report, in);
    std::getline(report, output);
    std::getline(report, errors);
    EXPECT_NE(session, std::to_string(::getsid(0)));
    EXPECT_EQ(in, "/dev/null");
    EXPECT_EQ(output, "/dev/null");
    EXPECT_EQ(errors, "/dev/null");
    while (std::getline(report, line) && line.find('|') == std::string::npos) fds += line + " ";
    // Spaces on both sides keep 40 from matching inside 140. The first number has no space before
    // it, but that is 0, since ls sorts the names.
    EXPECT_EQ(fds.find(" " + std::to_string(stray.get()) + " "), std::string::npos) << fds;
    // Each argument is followed by a bar, so the empty third one shows as the second of the two
    // closing bars.
    EXPECT_EQ(line, "two words|$HOME;`id`||") << "arguments pass unchanged, without a shell";
}

TEST(DetachedProcess, ReportsAProgramThatCannotStart) {
    TempDir dir;
    EXPECT_EQ(thrownBy<std::system_error>([&] { DetachedProcess::start(dir / "missing", {}); }).code(),
              std::errc::no_such_file_or_directory);
    // Unlike script(), this adds no execute permission, so the file is found but cannot be
    // executed.
    writeFile(dir / "plain", "not a program");
    EXPECT_EQ(thrownBy<std::system_error>([&] { DetachedProcess::start(dir / "plain", {}); }).code(),
              std::errc::permission_denied);
}

TEST(XdgWorkspace, OpensOnlySecurePagesAndPassesTheAddressAsOneArgument) {
    TempDir dir;
    const auto log = dir / "opened";
    // Logs the argument count before the first argument: an address split in two would start with
    // "2:" instead of "1:". Appending keeps one line per launch.
    const auto opener = script(dir, "xdg-open", "printf '%s\\n' \"$#:$1\" >> '" + log.string() + "'\n");
    XdgWorkspace workspace(opener);
    // Plain http is refused for hosts other than this machine, even one in a private network;
    // other schemes, an option, an address without a scheme and an empty one are refused as well.
    for (const std::string refused : {"http://drive.example.org/register", "http://10.0.0.5:8080/",
                                      "file:///etc/passwd", "javascript:alert(1)", "ftp://127.0.0.1/",
                                      "--help", "drive.example.org/register", ""}) {
        EXPECT_EQ(thrownBy<WorkspaceError>([&] { workspace.openURL(refused); }).code(),
                  WorkspaceErrorCode::refusedAddress)
            << refused;
    }
    const std::string pages[] = {"https://drive.example.org/forgot-password?a=1&b=$(id)",
                                 "http://127.0.0.1:8080/register", "http://localhost:9000/account-settings/api-keys",
                                 "http://[::1]/x"};
    std::string expected;
    for (const auto& page : pages) {
        workspace.openURL(page);
        expected += "1:" + page + "\n";
        // One at a time, so that the log keeps their order.
        for (int i = 0; i < 1000 && readFile(log) != expected; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    EXPECT_EQ(readFile(log), expected) << "refused addresses never reach the opener";
}

// A folder goes to the opener as its absolute path; anything else never reaches it.
TEST(XdgWorkspace, OpensOnlyExistingFoldersByTheirAbsolutePath) {
    TempDir dir;
    const auto log = dir / "opened";
    const auto opener = script(dir, "xdg-open", "printf '%s\\n' \"$#:$1\" >> '" + log.string() + "'\n");
    // The leading dash would make a relative "-Pictures" look like an option to the opener.
    std::filesystem::create_directories(dir / "-Pictures" / "Holidays");
    writeFile(dir / "file.jpg", "jpeg");
    XdgWorkspace workspace(opener);
    for (const std::filesystem::path& refused :
         {std::filesystem::path("-Pictures"), std::filesystem::path("Pictures"), dir / "missing", dir / "file.jpg",
          std::filesystem::path()}) {
        EXPECT_EQ(thrownBy<WorkspaceError>([&] { workspace.openFolder(refused); }).code(),
                  WorkspaceErrorCode::refusedAddress)
            << refused;
    }
    // The path is normalised before it is passed on: "Holidays/.." cancels out and the final "."
    // leaves a trailing slash, hence the "/" in the expected line.
    workspace.openFolder(dir / "-Pictures" / "Holidays" / ".." / ".");
    const std::string expected = "1:" + (dir / "-Pictures").string() + "/\n";
    for (int i = 0; i < 1000 && readFile(log) != expected; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(readFile(log), expected);

    XdgWorkspace missing(dir / "xdg-open-missing");
    EXPECT_EQ(thrownBy<WorkspaceError>([&] { missing.openFolder(dir.path()); }).description(),
              "Couldn't open the file manager: No such file or directory.");
}

TEST(XdgWorkspace, AnOpenerThatCannotStartIsAnError) {
    TempDir dir;
    XdgWorkspace missing(dir / "xdg-open");
    const auto error = thrownBy<WorkspaceError>([&] { missing.openURL("https://drive.example.org"); });
    EXPECT_EQ(error.code(), WorkspaceErrorCode::cannotOpen);
    EXPECT_EQ(error.description(), "Couldn't open the web browser: No such file or directory.");

    // PATH now names only a directory without xdg-open, so the search by name fails. That gives a
    // different message from a configured path that does not exist.
    testing::ScopedEnv path("PATH", dir.path().string());
    XdgWorkspace fromPath;
    EXPECT_EQ(thrownBy<WorkspaceError>([&] { fromPath.openURL("https://drive.example.org"); }).description(),
              "Couldn't open the web browser: xdg-open was not found (install xdg-utils).");
}

}  // namespace
}  // namespace kestrum
