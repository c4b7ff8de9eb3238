/*
 * Runs the current test again in a child process whose loopback is slowed down, and carries a
 * failure there back to the outer test. An environment variable tells the two processes apart:
 * without it onShapedLink starts the child, with it the test body goes on. The shaping is tried
 * alone first and applied again for the real run, as each call of inNamespace gets a new network
 * namespace.
 */
#include "support/shaped_link.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/system/child_process.h"
#include "platform/system/program_search.h"

namespace kestrum::testing {

namespace {

// Set for the child alone; without this mark the child would start a child of its own, and so on
// without end.
constexpr const char* kInside = "KESTRUM_SHAPED_LINK";

// ip and tc live in sbin folders that a user's PATH may lack. With lo's own MTU of
// 64 KiB a burst of 32 KiB would let nothing through.
constexpr std::string_view kShaping =
    "PATH=\"$PATH:/usr/sbin:/sbin\"; "
    "ip link set lo mtu 1500 && ip link set lo up && "
    "tc qdisc add dev lo root tbf rate 2mbit burst 32kb latency 100ms";

// The first element of `shell` is the script for sh -c; those after it become $0, $1 and so on
// inside it.
ChildProcessResult inNamespace(const std::filesystem::path& unshare, const std::vector<std::string>& shell,
                               const ChildProcess::LineHandler& onLine) {
    std::vector<std::string> arguments{"--map-root-user", "--net", "sh", "-c"};
    arguments.insert(arguments.end(), shell.begin(), shell.end());
    ChildProcess::Limits limits;
    limits.idleTimeout = std::chrono::minutes(5);  // a child that hangs, not a slow one
    return ChildProcess::run(unshare, arguments, onLine, {}, limits);
}

void runThisTestInside() {
    const char* searchPath = std::getenv("PATH");
    const auto folder = findProgramFolder("unshare", searchPath ? searchPath : "");
    if (!folder) GTEST_SKIP() << "no unshare on the PATH to make a private network namespace";
    const auto unshare = *folder / "unshare";

    // This trial separates a machine that cannot shape the link, which skips the test, from a
    // failure of the test itself.
    const auto probe = inNamespace(unshare, {std::string(kShaping)}, nullptr);
    if (probe.signalled || probe.status != 0) {
        GTEST_SKIP() << "cannot shape a private loopback here (unshare -rn, ip, tc from iproute2): " << probe.errors;
    }

    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(test->test_suite_name()) + "." + test->name();
    // Here $0 is the test executable and $@ its filter, so a path with spaces needs no quoting
    // inside the script. exec replaces the shell, so the status seen below is that of the test
    // program.
    const auto run = inNamespace(
        unshare,
        {std::string(kShaping) + " && export " + kInside + "=1 && exec \"$0\" \"$@\"", runningExecutable().string(),
         "--gtest_filter=" + name},
        [](std::string_view line) {
            // A string_view need not end in a null byte, so the precision bounds what is printed.
            std::printf("  | %.*s\n", static_cast<int>(line.size()), line.data());
            std::fflush(stdout);
        });
    if (run.signalled || run.status != 0) {
        ADD_FAILURE() << name << " failed on the shaped link (" << (run.signalled ? "signal " : "exit status ")
                      << run.status << "; its output is above)\n"
                      << run.errors;
    }
}

}  // namespace

bool onShapedLink() {
    if (const char* inside = std::getenv(kInside); inside && std::string_view(inside) == "1") return true;
    // A skip or failure inside returns from that function alone, so false is still returned and
    // the caller's test body stops.
    runThisTestInside();
    return false;
}

}  // namespace kestrum::testing
