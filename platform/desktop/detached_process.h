#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kestrum {

// Starts a program that lives on by itself (a browser opener, the main program
// started from the share program): without a shell, in its own session, with
// standard input, output and error on /dev/null and none of our other descriptors.
// It is not our child: nothing is left to reap, and nothing of ours ends it.
class DetachedProcess {
public:
    DetachedProcess() = delete;

    // Returns once the program has been executed. Throws std::system_error when it
    // cannot be started (missing, not executable, out of processes).
    static void start(const std::filesystem::path& program, const std::vector<std::string>& arguments);
};

}  // namespace kestrum
