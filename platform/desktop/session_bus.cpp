/*
 * Opens the session bus into an owning object and words failed calls, including its own.
 */
#include "platform/desktop/session_bus.h"

#include <cstring>

#include <systemd/sd-bus.h>

#include "platform/desktop/bus_error.h"

namespace kestrum {

SessionBus SessionBus::open() {
    sd_bus* bus = nullptr;
    const int result = sd_bus_open_user(&bus);
    if (result < 0) {
        throw BusError(BusErrorCode::noBus, "No session bus: " + busFailureText(result));
    }
    return SessionBus(bus);
}

SessionBus::~SessionBus() {
    // Null after a move or release(), when another owner closes the connection.
    if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
}

std::string busFailureText(int code, const char* busMessage) {
    if (busMessage != nullptr) return busMessage;
    // sd-bus returns errno values negated and strerror wants them positive, so -2 becomes 2.
    return std::strerror(code < 0 ? -code : code);
}

}  // namespace kestrum
