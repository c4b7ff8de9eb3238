#include "support/keyring_daemon.h"

namespace kestrum::testing {

namespace {

const std::filesystem::path& withKeyringFolder(const std::filesystem::path& home) {
    std::filesystem::create_directories(home / ".local/share/keyrings");
    return home;
}

}  // namespace

// The unlock password of the test keyring comes on standard input.
KeyringDaemon::KeyringDaemon(const std::filesystem::path& home)
    : process_((withKeyringFolder(home), std::vector<std::string>{"gnome-keyring-daemon", "--foreground", "--unlock",
                                                                  "--components=secrets"}),
               "test") {
    ready_ = process_.started() && waitForBusName("org.freedesktop.secrets");
}

}  // namespace kestrum::testing
