#pragma once

#include <functional>
#include <vector>

namespace kestrum::testing {

// Runs each function in its own forked process at the same time and waits for
// all; true when every child exited with status 0. The children share nothing
// with each other but the file system, as two programs would.
bool runInProcesses(const std::vector<std::function<void()>>& bodies);

// The user nobody, as whom permission cases run: root passes every check.
inline constexpr unsigned kNobody = 65534;

// Runs `body` in a forked process that has become nobody (user and group, no
// other groups); true when it returned without throwing. Needs root.
bool runAsNobody(const std::function<void()>& body);

}  // namespace kestrum::testing
