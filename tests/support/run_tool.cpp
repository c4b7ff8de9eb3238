#include "support/run_tool.h"

#include <cstdlib>
#include <exception>

#include "platform/child_process.h"
#include "platform/program_search.h"

namespace kestrum::testing {

ToolResult runTool(const std::vector<std::string>& argv) {
    ToolResult result;
    if (argv.empty()) return result;
    const char* searchPath = std::getenv("PATH");
    const auto folder = findProgramFolder(argv[0], searchPath ? searchPath : "");
    if (!folder) return result;
    try {
        const auto run = ChildProcess::run(*folder / argv[0], {argv.begin() + 1, argv.end()}, nullptr, {}, {});
        if (!run.signalled) result.status = run.status;
        result.output = run.output;
    } catch (const std::exception&) {
        // Could not start: status stays -1.
    }
    return result;
}

}  // namespace kestrum::testing
