#pragma once

#include <string>
#include <vector>

namespace kestrum::testing {

struct ToolResult {
    int status = -1;  // exit status; -1 when it could not start or did not exit
    std::string output;  // standard output
};

// Runs a program found on the PATH, without a shell, and collects its standard
// output; its standard error goes to the test's.
ToolResult runTool(const std::vector<std::string>& argv);

}  // namespace kestrum::testing
