#include "support/fake_notification_service.h"

#include <sstream>
#include <string>

namespace kestrum::testing {

// The distribution's python: another one earlier on the PATH may lack the gi module.
FakeNotificationService::FakeNotificationService()
    : process_({"/usr/bin/python3", std::string(KESTRUM_SOURCE_DIR) + "/tests/support/fake_notifications.py",
                (dir_ / "calls.jsonl").string()}) {
    ready_ = process_.started() && waitForBusName("org.freedesktop.Notifications");
}

std::vector<nlohmann::json> FakeNotificationService::calls() const {
    std::vector<nlohmann::json> found;
    std::istringstream lines(readFile(dir_ / "calls.jsonl"));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) found.push_back(nlohmann::json::parse(line));
    }
    return found;
}

}  // namespace kestrum::testing
