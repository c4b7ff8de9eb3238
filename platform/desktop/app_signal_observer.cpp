#include "platform/desktop/app_signal_observer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>

#include "platform/desktop/app_signal.h"
#include "platform/desktop/bus_error.h"
#include "platform/desktop/session_bus.h"

namespace kestrum {

// What a received signal needs; the posted calls share `alive` so that they do
// nothing once the observer is gone.
struct AppSignalObserver::Delivery {
    MainExecutor& main;
    std::shared_ptr<const Handler> handler;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
};

namespace {

int received(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* delivery = static_cast<AppSignalObserver::Delivery*>(userdata);
    const char* name = nullptr;
    if (sd_bus_message_read(message, "s", &name) < 0 || name == nullptr) return 0;
    delivery->main.post([handler = delivery->handler, alive = delivery->alive, name = std::string(name)] {
        if (alive->load()) (*handler)(name);
    });
    return 0;
}

// Milliseconds until the bus's own deadline (absolute, monotonic), -1 for none.
int pollTimeout(sd_bus* bus) {
    std::uint64_t deadline = 0;
    if (sd_bus_get_timeout(bus, &deadline) < 0 || deadline == UINT64_MAX) return -1;
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t nowUsec = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
    if (deadline <= nowUsec) return 0;
    return static_cast<int>(std::min<std::uint64_t>((deadline - nowUsec + 999) / 1000, 60'000));
}

}  // namespace

AppSignalObserver::AppSignalObserver(MainExecutor& main, Handler handler)
    : delivery_(new Delivery{main, std::make_shared<const Handler>(std::move(handler))}) {
    SessionBus bus = SessionBus::open();
    // Without a slot of our own the match lives as long as the connection. Adding it
    // waits for the bus's answer, so a signal sent after the constructor is seen.
    const int result = sd_bus_match_signal(bus.get(), nullptr, nullptr, AppSignal::objectPath, AppSignal::interface,
                                           AppSignal::member, received, delivery_.get());
    if (result < 0) {
        throw BusError(BusErrorCode::failed, "Couldn't watch the session bus: " + busFailureText(result));
    }
    wake_ = FileDescriptor(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake_.isOpen()) throw BusError(BusErrorCode::failed, "Couldn't watch the session bus: " + busFailureText(errno));
    bus_ = bus.release();
    thread_ = std::thread([this] { run(); });
}

AppSignalObserver::~AppSignalObserver() {
    delivery_->alive->store(false);
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof one);
    thread_.join();
    sd_bus_flush_close_unref(bus_);
}

void AppSignalObserver::run() {
    while (true) {
        const int processed = sd_bus_process(bus_, nullptr);
        if (processed < 0) return;  // the bus went away: nothing more will arrive
        if (processed > 0) continue;
        pollfd watched[2] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0},
                             {wake_.get(), POLLIN, 0}};
        if (::poll(watched, 2, pollTimeout(bus_)) < 0 && errno != EINTR) return;
        if (watched[1].revents != 0) return;
    }
}

}  // namespace kestrum
