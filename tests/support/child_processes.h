#pragma once

#include <functional>
#include <vector>

namespace kestrum::testing {

// Runs each function in its own forked process at the same time and waits for
// all; true when every child exited with status 0. The children share nothing
// with each other but the file system, as two programs would.
bool runInProcesses(const std::vector<std::function<void()>>& bodies);

}  // namespace kestrum::testing
