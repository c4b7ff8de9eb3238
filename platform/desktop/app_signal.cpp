#include "platform/desktop/app_signal.h"

#include <string>

#include <systemd/sd-bus.h>

#include "platform/desktop/bus_error.h"
#include "platform/desktop/session_bus.h"

namespace kestrum::AppSignal {

void post(std::string_view name) {
    const SessionBus bus = SessionBus::open();
    const std::string text(name);
    int result = sd_bus_emit_signal(bus.get(), objectPath, interface, member, "s", text.c_str());
    // The signal is only queued until the connection has written it.
    if (result >= 0) result = sd_bus_flush(bus.get());
    if (result < 0) {
        throw BusError(BusErrorCode::failed, "Couldn't send " + text + " on the session bus: " + busFailureText(result));
    }
}

}  // namespace kestrum::AppSignal
