#pragma once

#include <string>
#include <vector>

namespace kestrum::testing {

// The messages of the diagnostics log's lines written so far to the current
// container's log file (each test has a container of its own), without the time
// and process in front.
std::vector<std::string> loggedMessages();

// The logged messages that begin with `prefix`.
std::vector<std::string> loggedMessagesStartingWith(const std::string& prefix);

}  // namespace kestrum::testing
