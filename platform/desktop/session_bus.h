#pragma once

#include <string>
#include <utility>


struct sd_bus;

namespace kestrum {

// A connection to the user's session bus, flushed and closed on every path.
class SessionBus {
public:
    // Throws BusError noBus when there is no session bus to connect to.
    static SessionBus open();

    SessionBus(SessionBus&& other) noexcept : bus_(std::exchange(other.bus_, nullptr)) {}
    SessionBus& operator=(SessionBus&&) = delete;
    SessionBus(const SessionBus&) = delete;
    ~SessionBus();

    sd_bus* get() const { return bus_; }
    // Hands the connection over; the caller closes it (sd_bus_flush_close_unref).
    sd_bus* release() { return std::exchange(bus_, nullptr); }

private:
    explicit SessionBus(sd_bus* bus) : bus_(bus) {}

    sd_bus* bus_;
};

// A failed call's text: the bus's own message when it gave one, else the code's.
std::string busFailureText(int code, const char* busMessage = nullptr);

}  // namespace kestrum
