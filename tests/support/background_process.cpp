/*
 * Starts a helper program, feeds its standard input from a string through a pipe, and later
 * signals or reaps it. pid_ carries the state: positive while there is a child to wait for, -1
 * when none was started or it has been reaped. Both stop and waitForExit reset it after reaping,
 * so the destructor then finds nothing to do. The wait for a bus name stands apart and polls
 * through gdbus.
 */
#include "support/background_process.h"

#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/run_tool.h"

extern char** environ;

namespace kestrum::testing {

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv, const std::string& input,
                                     const std::string& output) {
    int pipeFds[2];
    // Close-on-exec keeps the pipe's write end out of the child, which would otherwise hold its
    // own input open and never read end of file.
    if (argv.empty() || pipe2(pipeFds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // On failure the pid's value is unspecified, so it is put back to -1.
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[0]);
    std::size_t written = 0;
    while (pid_ > 0 && written < input.size()) {
        const ssize_t n = write(pipeFds[1], input.data() + written, input.size() - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    close(pipeFds[1]);
}

BackgroundProcess::~BackgroundProcess() { stop(SIGTERM); }

int BackgroundProcess::stop(int signal) {
    if (pid_ <= 0) return -1;
    kill(pid_, signal);
    int status = -1;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
}

int BackgroundProcess::waitForExit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // WNOHANG gives 0 while the child still runs. After a timeout pid_ stays set, so the
        // destructor still ends the child.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

bool waitForBusName(const std::string& name, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto answer = runTool({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                                     "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", name});
        // gdbus prints the reply as (true,) or (false,); without a "true" the loop asks again.
        if (answer.output.find("true") != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

}  // namespace kestrum::testing
