#pragma once

#include <filesystem>

#include "support/background_process.h"

namespace kestrum::testing {

// A private gnome-keyring-daemon on this test's session bus, with a fresh login
// keyring below `home` (set HOME and XDG_DATA_HOME to it first), stopped and reaped
// at the end. Ready once it owns the Secret Service's name: asking earlier would
// make the bus start a keyring of its own in the real home folder.
class KeyringDaemon {
public:
    explicit KeyringDaemon(const std::filesystem::path& home);

    bool ready() const { return ready_; }

private:
    BackgroundProcess process_;
    bool ready_ = false;
};

}  // namespace kestrum::testing
