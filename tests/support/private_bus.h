#pragma once

#include <optional>

#include "support/background_process.h"
#include "support/temp_dir.h"

namespace kestrum::testing {

// A session bus of this test's own, made the session bus of the process for its
// lifetime: tests that run at once see neither each other's signals nor each
// other's service names.
class PrivateBus {
public:
    PrivateBus();

    bool ready() const { return ready_; }

private:
    TempDir dir_;
    ScopedEnv address_;
    BackgroundProcess daemon_;
    bool ready_ = false;
};

}  // namespace kestrum::testing
