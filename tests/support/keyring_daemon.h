#pragma once

#include "support/background_process.h"

namespace kestrum::testing {

// A private gnome-keyring-daemon on this test's session bus, with a fresh login
// keyring in the data folder (set HOME and XDG_DATA_HOME to temporary folders
// first), stopped and reaped at the end. Ready once it owns the Secret Service's
// name: asking earlier would make the bus start a keyring of its own.
class KeyringDaemon {
public:
    KeyringDaemon();

    bool ready() const { return ready_; }
    // Whether the daemon started here still runs (one started again on demand is
    // another daemon, with the keyring locked).
    bool running();

private:
    BackgroundProcess process_;
    bool ready_ = false;
};

}  // namespace kestrum::testing
