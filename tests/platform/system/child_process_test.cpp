/*
 * Runs small generated shell scripts through ChildProcess::run and checks what comes back: the
 * lines passed to the handler, the collected output and errors, and the exit status or signal.
 * Several scripts print their own process id first, so that after a cancellation, an idle timeout
 * or a throwing handler the test can check that the process is gone. The last test mixes normal
 * and cancelled runs on many threads, then looks for leftover descriptors and children.
 */
#include "platform/system/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/cancelled_error.h"
#include "support/temp_dir.h"

namespace kestrum {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::TempDir;

class ChildProcessTest : public ::testing::Test {
protected:
    std::filesystem::path script(const std::string& body) {
        // The counter gives each script in a test its own file, script-1.sh, then script-2.sh, so
        // a later one does not overwrite one still in use.
        const auto file = dir_ / ("script-" + std::to_string(++count_) + ".sh");
        testing::writeFile(file, "#!/bin/sh\n" + body + "\n");
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
        return file;
    }

    // A safety net only: a broken rule ends in a failed assertion, not a hung suite.
    static ChildProcess::Limits limits() {
        ChildProcess::Limits limits;
        limits.grace = 200ms;
        limits.idleTimeout = 20s;
        return limits;
    }

    // Signal 0 delivers nothing and only checks that the process exists. A zombie still exists, so
    // ESRCH shows that the child was reaped as well as ended.
    static bool processGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

    TempDir dir_;
    int count_ = 0;
};

// Runs without arguments and with default-constructed limits, not the fixture's. The handler
// copies each view into a string, so the lines outlive the call.
std::vector<std::string> collectLines(const std::filesystem::path& program, ChildProcessResult* result = nullptr) {
    std::vector<std::string> lines;
    auto ended = ChildProcess::run(program, {}, [&](std::string_view line) { lines.emplace_back(line); }, {}, {});
    if (result) *result = ended;
    return lines;
}

TEST_F(ChildProcessTest, DeliversTrimmedCompleteLinesAndKeepsAllOutput) {
    ChildProcessResult result;
    // Five pieces go in and four lines come out: the empty line counts, "b" loses its carriage
    // return and "c" its blanks. The last piece has no newline, so it shows up only in the output,
    // which stays untrimmed.
    const auto lines = collectLines(script(R"(printf 'a\n\nb\r\n  c  \nunterminated')"), &result);
    EXPECT_THAT(lines, ElementsAre("a", "", "b", "c"));
    EXPECT_EQ(result.output, "a\n\nb\r\n  c  \nunterminated");
    EXPECT_EQ(result.status, 0);
    EXPECT_FALSE(result.signalled);
}

TEST_F(ChildProcessTest, PassesArgumentsWithoutAShell) {
    const auto program = script(R"(for a in "$@"; do printf '[%s]\n' "$a"; done)");
    // A shell in between would expand $HOME, split at the semicolon and drop the empty argument.
    // Here each one arrives as a single bracketed item, the empty one as [].
    const auto result = ChildProcess::run(program, {"two words", "$HOME", "; rm -rf x", ""}, nullptr, {}, limits());
    EXPECT_EQ(result.output, "[two words]\n[$HOME]\n[; rm -rf x]\n[]\n");
}

TEST_F(ChildProcessTest, LinesArriveWhileTheProgramRuns) {
    // The program goes on only once the first line has been handled.
    const auto go = dir_ / "go";
    const auto program = script("echo first\nwhile [ ! -e '" + go.string() + "' ]; do sleep 0.01; done\necho second");
    std::vector<std::string> lines;
    const auto result = ChildProcess::run(
        program, {},
        [&](std::string_view line) {
            lines.emplace_back(line);
            testing::writeFile(go, "");
        },
        {}, limits());
    // If lines were held back until exit, the file would never appear and the script would loop
    // silently until the idle timeout ended it.
    EXPECT_FALSE(result.timedOut);
    EXPECT_THAT(lines, ElementsAre("first", "second"));
}

TEST_F(ChildProcessTest, KeepsACharacterSplitAcrossReadsWhole) {
    // Octal 303 and 251 are the bytes C3 A9, one UTF-8 character; the pause makes them likely to
    // arrive in separate reads. Byte 377 can never occur in UTF-8, so it comes out as the
    // replacement character EF BF BD.
    const auto lines = collectLines(script(R"(printf 'caf\303'; sleep 0.2; printf '\251 ok\n\377\n')"));
    EXPECT_THAT(lines, ElementsAre("caf\xC3\xA9 ok", "\xEF\xBF\xBD"));
}

TEST_F(ChildProcessTest, StandardErrorIsCappedToItsLatestBytes) {
    // 10,000 then 7,000 bytes: the second chunk passes the cap, the last 8,000 stay.
    const auto two = ChildProcess::run(
        script("head -c 10000 /dev/zero | tr '\\0' a >&2; sleep 0.1; head -c 7000 /dev/zero | tr '\\0' b >&2"), {},
        nullptr, {}, limits());
    // Of the 17,000 bytes, the last 8,000 are all 7,000 of b and the final 1,000 of a.
    EXPECT_EQ(two.errors, std::string(1000, 'a') + std::string(7000, 'b'));

    // One byte under 16,000 nothing is cut, so the trim to 8,000 must not start early.
    const auto under = ChildProcess::run(script("head -c 15999 /dev/zero | tr '\\0' c >&2"), {}, nullptr, {}, limits());
    EXPECT_EQ(under.errors, std::string(15999, 'c'));

    // A flood stays bounded and keeps its end.
    const auto flood = ChildProcess::run(script("head -c 5000000 /dev/zero | tr '\\0' x >&2; printf END >&2"), {},
                                         nullptr, {}, limits());
    // The exact size depends on how the reads happen to fall, so only the range is checked.
    EXPECT_GE(flood.errors.size(), 8000u);
    EXPECT_LE(flood.errors.size(), 16000u);
    EXPECT_TRUE(flood.errors.ends_with("xxxEND"));
}

TEST_F(ChildProcessTest, ReportsExitCodesAndSignals) {
    const auto exited = ChildProcess::run(script("exit 3"), {}, nullptr, {}, limits());
    EXPECT_EQ(exited.status, 3);
    EXPECT_FALSE(exited.signalled);
    const auto killed = ChildProcess::run(script("echo partial; kill -9 $$"), {}, nullptr, {}, limits());
    // The status holds the signal number when signalled is true and the exit code otherwise.
    // Output written before the kill is kept.
    EXPECT_EQ(killed.status, SIGKILL);
    EXPECT_TRUE(killed.signalled);
    EXPECT_EQ(killed.output, "partial\n");
}

TEST_F(ChildProcessTest, StandardInputIsTheNullDeviceAndNoDescriptorLeaks) {
    // A descriptor this process opened without close-on-exec must not reach the child.
    const int stray = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 0);
    // On the null device cat meets end of file at once; on an inherited terminal or open pipe it
    // would wait. The exec replaces the shell with ls, so the listing shows the descriptors that
    // were passed on to it.
    const auto result = ChildProcess::run(script("cat; echo stdin-done; exec ls /proc/self/fd"), {}, nullptr, {},
                                          limits());
    ::close(stray);
    // 0, 1, 2, and the folder ls reads.
    EXPECT_EQ(result.output, "stdin-done\n0\n1\n2\n3\n");
}

TEST_F(ChildProcessTest, LaunchFailuresThrowThePlatformError) {
    const auto notExecutable = dir_ / "plain";
    testing::writeFile(notExecutable, "#!/bin/sh\n");
    // A failed launch must surface as an exception carrying the errno value, not as an exit
    // status. The second file exists but has no execute permission.
    const std::vector<std::pair<std::filesystem::path, int>> cases{
        {dir_ / "missing", ENOENT},
        {notExecutable, EACCES},
    };
    for (const auto& [program, error] : cases) {
        try {
            ChildProcess::run(program, {}, nullptr, {}, limits());
            // Unlike FAIL, this does not return from the test, so the remaining case still runs.
            ADD_FAILURE() << program;
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), error) << program;
        }
    }
}

TEST_F(ChildProcessTest, CancellingEndsTheChildAndWhatItStartedAndReapsIt) {
    // The foreground sleep holds the output pipe: only ending the whole group
    // lets the run finish. The second script ignores SIGTERM and needs SIGKILL.
    for (const std::string body : {"echo $$; sleep 60", "trap '' TERM; echo $$; while :; do sleep 0.05; done"}) {
        std::stop_source stop;
        pid_t pid = 0;
        EXPECT_THROW(ChildProcess::run(
                         script(body), {},
                         [&](std::string_view line) {
                             // The script is launched directly, so $$ is the process id of the
                             // child itself. Stopping from inside the handler makes the
                             // cancellation arrive while a line is being delivered.
                             pid = std::stoi(std::string(line));
                             stop.request_stop();
                         },
                         stop.get_token(), limits()),
                     CancelledError)
            << body;
        // Shows that the handler ran, and keeps a 0 away from kill, which would take it to mean
        // the caller's own process group.
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(processGone(pid)) << body;
    }
}

TEST_F(ChildProcessTest, CancellationBeforeTheLaunchStartsNothing) {
    const auto marker = dir_ / "ran";
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(ChildProcess::run(script("touch '" + marker.string() + "'"), {}, nullptr, stop.get_token(), limits()),
                 CancelledError);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(ChildProcessTest, ASilentChildIsEndedAfterTheIdleTimeout) {
    auto shortLimits = limits();
    shortLimits.idleTimeout = 200ms;
    pid_t pid = 0;
    // The ignored SIGTERM is inherited by sleep too, so only SIGKILL ends this group. Unlike a
    // cancellation, a timeout returns a result with timedOut set instead of throwing.
    const auto result = ChildProcess::run(
        script("trap '' TERM; echo $$; sleep 60"), {}, [&](std::string_view line) { pid = std::stoi(std::string(line)); },
        {}, shortLimits);
    EXPECT_TRUE(result.timedOut);
    EXPECT_TRUE(result.signalled);
    EXPECT_TRUE(processGone(pid));
}

TEST_F(ChildProcessTest, AThrowingLineHandlerStillEndsAndReapsTheChild) {
    pid_t pid = 0;
    // The handler's own exception must reach the caller, but only after the child has been ended
    // and reaped.
    EXPECT_THROW(ChildProcess::run(
                     script("echo $$; sleep 60"), {},
                     [&](std::string_view line) {
                         pid = std::stoi(std::string(line));
                         throw std::runtime_error("handler failed");
                     },
                     {}, limits()),
                 std::runtime_error);
    EXPECT_TRUE(processGone(pid));
}

TEST_F(ChildProcessTest, ManyRunsAtOnceLeaveNoDescriptorOrZombie) {
    const auto countDescriptors = [] {
        // Iterating the folder opens a descriptor of its own. Both counts include it, so they
        // remain comparable.
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {});
    };
    const auto before = countDescriptors();
    const auto talker = script("i=0; while [ $i -lt 200 ]; do echo line $i; echo err $i >&2; i=$((i+1)); done");
    const auto sleeper = script("echo ready; exec sleep 60");

    std::atomic<int> lines{0}, cancelled{0}, finished{0};
    // One source for each odd-numbered thread: 1 uses stops[0], 3 uses stops[1], and 15 uses
    // stops[7].
    std::vector<std::stop_source> stops(8);
    {
        // The threads join when this block closes, so the counters are final before they are
        // checked.
        std::vector<std::jthread> threads;
        for (int i = 0; i < 16; ++i) {
            threads.emplace_back([&, i] {
                if (i % 2 == 0) {
                    const auto result =
                        ChildProcess::run(talker, {}, [&](std::string_view) { ++lines; }, {}, limits());
                    if (result.status == 0) ++finished;
                    return;
                }
                try {
                    ChildProcess::run(sleeper, {}, [&](std::string_view) { ++lines; }, stops[i / 2].get_token(),
                                      limits());
                } catch (const CancelledError&) {
                    ++cancelled;
                }
            });
        }
        // Cancelled from this thread, whatever each run is doing at the moment.
        for (auto& stop : stops) stop.request_stop();
    }
    EXPECT_EQ(finished, 8);
    EXPECT_EQ(cancelled, 8);
    // The talkers alone deliver 1,600 lines. A sleeper may add its "ready" line or be cancelled
    // before it, so the total is a minimum.
    EXPECT_GE(lines, 8 * 200);
    EXPECT_EQ(countDescriptors(), before);
    errno = 0;
    // ECHILD means that this process has no children at all, neither running nor waiting to be
    // reaped.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace kestrum
