/*
 * Runs ffmpeg and ffprobe as child processes for tests and returns what they report. Calls go
 * through runTool, which collects standard output over a pipe and turns a failed start or a bad
 * exit into an exception, so makeMedia and probeMedia check no status themselves. A report from
 * probeMedia is then searched with probedStream.
 */
#include "media_tools.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace kestrum::testing {

std::string runTool(const std::vector<std::string>& arguments) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", 0, 0);
    // These pointers borrow the strings in `arguments`, which outlive the spawn; the list must end
    // in a null pointer.
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up its write end before reading, since read reports the end only when no
    // write end is open; otherwise the loop below would never finish.
    close(pipeEnds[1]);
    std::string output;
    if (spawned == 0) {
        char buffer[65536];
        ssize_t count;
        while ((count = read(pipeEnds[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<size_t>(count));
    }
    close(pipeEnds[0]);
    if (spawned != 0) throw std::runtime_error("cannot start " + arguments.front());
    int status = 0;
    // Waiting comes after the output is drained: a child blocked on a full pipe could not exit.
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string line;
        for (const std::string& argument : arguments) line += argument + " ";
        throw std::runtime_error("failed: " + line);
    }
    return output;
}

void makeMedia(const std::vector<std::string>& arguments) {
    std::vector<std::string> all{"ffmpeg", "-v", "error", "-nostdin", "-y"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    runTool(all);
}

nlohmann::json probeMedia(const std::filesystem::path& file) {
    return nlohmann::json::parse(
        runTool({"ffprobe", "-v", "error", "-print_format", "json", "-show_format", "-show_streams", file.string()}));
}

nlohmann::json probedStream(const nlohmann::json& report, const std::string& type) {
    for (const auto& stream : report.value("streams", nlohmann::json::array()))
        if (stream.value("codec_type", "") == type) return stream;
    // This converts to a JSON null, which callers can test with is_null().
    return nullptr;
}

}  // namespace kestrum::testing
