/*
 * Runs a Python script as the notification service and reads back the calls it logs, one JSON
 * value per line, in a temporary folder.
 */
#include "support/fake_notification_service.h"

#include <sstream>
#include <string>

namespace kestrum::testing {

// The distribution's python: another one earlier on the PATH may lack the gi module.
namespace {

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    // The script takes the capabilities as one argument: {"body", "actions"} becomes
    // "body,actions".
    for (const auto& word : words) text += (text.empty() ? "" : ",") + word;
    return text;
}

}  // namespace

// The log's path needs dir_, which is declared before process_ and therefore constructed first and
// destroyed last.
FakeNotificationService::FakeNotificationService(const std::vector<std::string>& capabilities)
    : process_({"/usr/bin/python3", std::string(KESTRUM_SOURCE_DIR) + "/tests/support/fake_notifications.py",
                (dir_ / "calls.jsonl").string(), joined(capabilities)}) {
    ready_ = process_.started() && waitForBusName("org.freedesktop.Notifications");
}

std::vector<nlohmann::json> FakeNotificationService::calls() const {
    std::vector<nlohmann::json> found;
    // Read anew on each call, so a later call also sees what was logged since.
    std::istringstream lines(readFile(dir_ / "calls.jsonl"));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) found.push_back(nlohmann::json::parse(line));
    }
    return found;
}

}  // namespace kestrum::testing
