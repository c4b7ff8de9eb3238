#pragma once

#include <optional>

namespace kestrum::testing {

// First thing in every suite's main. In a child that a test started (see
// child_processes.h), runs the child's body and gives the process's exit status. In
// the suite itself, gives the process folders of its own (PrivateFolders) until it
// exits, and gives none.
std::optional<int> startTestProcess(int argc, char** argv);

}  // namespace kestrum::testing
