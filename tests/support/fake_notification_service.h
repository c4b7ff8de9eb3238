#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/background_process.h"
#include "support/temp_dir.h"

namespace kestrum::testing {

// The desktop's notification service faked on the test's session bus
// (tests/support/fake_notifications.py): ready once it owns its name; calls()
// gives every call it received, oldest first. It announces the given capabilities.
class FakeNotificationService {
public:
    explicit FakeNotificationService(const std::vector<std::string>& capabilities = {"body"});

    bool ready() const { return ready_; }
    std::vector<nlohmann::json> calls() const;

private:
    TempDir dir_;
    BackgroundProcess process_;
    bool ready_ = false;
};

}  // namespace kestrum::testing
