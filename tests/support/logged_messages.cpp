/*
 * Reads the diagnostics log back from the current container as bare messages, for tests that check
 * what was logged. Each call flushes the log and reads the whole file again.
 */
#include "support/logged_messages.h"

#include <sstream>

#include "core/diagnostics_log.h"
#include "platform/system/app_paths.h"
#include "support/temp_dir.h"

namespace kestrum::testing {

std::vector<std::string> loggedMessages() {
    flushLog();
    std::vector<std::string> messages;
    const auto container = AppPaths::container();
    // No container or no log file yet counts as nothing logged, not as an error.
    if (!container || !std::filesystem::exists(*container / AppPaths::kLogFile)) return messages;
    std::istringstream lines(readFile(*container / AppPaths::kLogFile));
    for (std::string line; std::getline(lines, line);) {
        // "<time> [<process>] <message>"
        const auto at = line.find("] ");
        // Only the first "] " splits, so brackets in the message survive; a line without one is
        // kept whole.
        messages.push_back(at == std::string::npos ? line : line.substr(at + 2));
    }
    return messages;
}

std::vector<std::string> loggedMessagesStartingWith(const std::string& prefix) {
    std::vector<std::string> matching;
    for (auto& message : loggedMessages()) {
        if (message.starts_with(prefix)) matching.push_back(std::move(message));
    }
    return matching;
}

}  // namespace kestrum::testing
