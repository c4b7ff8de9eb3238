#pragma once

#include <string>
#include <vector>

namespace kestrum::testing {

struct ToolResult {
    int status = -1;  // exit status; -1 when it could not start or did not exit
    std::string output;  // standard output
};

// Runs a program found on the PATH as the engine runs its children (no shell,
// always reaped) and collects its standard output.
ToolResult runTool(const std::vector<std::string>& argv);
// The same with `input` on its standard input (for tools that ask questions).
ToolResult runTool(const std::vector<std::string>& argv, const std::string& input);

}  // namespace kestrum::testing
