/*
 * Starts a dbus-daemon on a socket in a temporary folder and waits for the bus's own name before
 * reporting ready.
 */
#include "support/private_bus.h"

namespace kestrum::testing {

PrivateBus::PrivateBus()
    : address_("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_ / "bus").string()),
      daemon_({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + (dir_ / "bus").string()}) {
    ready_ = daemon_.started() && waitForBusName("org.freedesktop.DBus");
}

}  // namespace kestrum::testing
