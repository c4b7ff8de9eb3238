/*
 * Runs command-line tools and reports a missing program through the result's status instead of an
 * exception. Both overloads look the program up on the PATH first. The one without input leaves
 * the rest to ChildProcess; the one with input spawns the program itself, with temporary files as
 * standard input and output.
 */
#include "support/run_tool.h"

#include <cstdlib>
#include <exception>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/files/private_temp_file.h"
#include "platform/system/child_process.h"
#include "platform/system/program_search.h"
#include "support/temp_dir.h"

extern char** environ;

namespace kestrum::testing {

ToolResult runTool(const std::vector<std::string>& argv) {
    ToolResult result;
    if (argv.empty()) return result;
    const char* searchPath = std::getenv("PATH");
    const auto folder = findProgramFolder(argv[0], searchPath ? searchPath : "");
    if (!folder) return result;
    try {
        const auto run = ChildProcess::run(*folder / argv[0], {argv.begin() + 1, argv.end()}, nullptr, {}, {});
        // When a signal ended the child, run.status is the signal number; copying it would make
        // signal 9 look like exit status 9, so -1 stays.
        if (!run.signalled) result.status = run.status;
        result.output = run.output;
    } catch (const std::exception&) {
        // Could not start: status stays -1.
    }
    return result;
}

ToolResult runTool(const std::vector<std::string>& argv, const std::string& input) {
    ToolResult result;
    if (argv.empty()) return result;
    const char* searchPath = std::getenv("PATH");
    const auto folder = findProgramFolder(argv[0], searchPath ? searchPath : "");
    if (!folder) return result;
    PrivateTempFile in("input");
    in.write(input);
    in.finish();
    PrivateTempFile out("output");
    out.finish();

    const std::string program = (*folder / argv[0]).string();
    // posix_spawn wants writable char pointers, so they point into copies, which must not be
    // changed or resized until the spawn is done.
    std::vector<std::string> copies = argv;
    std::vector<char*> args;
    for (auto& argument : copies) args.push_back(argument.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With files instead of pipes neither side can block on a full buffer, so the parent can
    // simply wait and read the output afterwards.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, in.path().c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.path().c_str(), O_WRONLY, 0);
    pid_t pid = -1;
    const int started = posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) return result;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    // A child killed by a signal keeps status -1, but what it wrote is still returned.
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    result.output = readFile(out.path());
    return result;
}

}  // namespace kestrum::testing
