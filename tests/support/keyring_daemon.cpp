#include "support/keyring_daemon.h"

#include <filesystem>

#include "platform/system/app_paths.h"

namespace kestrum::testing {

namespace {

std::vector<std::string> withKeyringFolder() {
    if (const auto data = AppPaths::dataHome()) std::filesystem::create_directories(*data / "keyrings");
    return {"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"};
}

}  // namespace

// The unlock password of the test keyring comes on standard input.
KeyringDaemon::KeyringDaemon() : process_(withKeyringFolder(), "test") {
    ready_ = process_.started() && waitForBusName("org.freedesktop.secrets");
}

bool KeyringDaemon::running() { return process_.waitForExit(std::chrono::milliseconds(50)) == -1; }

}  // namespace kestrum::testing
