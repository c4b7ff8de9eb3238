/*
 * Shows desktop notifications through the freedesktop service on the session bus, from a thread of
 * its own so that posting never waits for the service. post() queues a message, and run() takes
 * them in order and passes each to send(). One mutex guards the queue, the counters and the stop
 * flag, and one condition variable wakes both the thread and callers of flush().
 */
#include "platform/desktop/desktop_notifier.h"

#include <exception>
#include <string_view>

#include <systemd/sd-bus.h>

#include "platform/desktop/bus_error.h"
#include "platform/desktop/session_bus.h"

namespace kestrum {

namespace {

// A notification service that does not answer must not hold up the queue.
constexpr std::uint64_t kCallTimeoutUsec = 5'000'000;

// Whether the service reads bodies as markup: it lists "body-markup" among its
// capabilities (GNOME Shell does). A service that cannot say is taken as plain.
bool readsBodyMarkup(sd_bus* bus) {
    // A failed call leaves `reply` null and may fill `error`; both clean-up calls below accept
    // either state.
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    bool markup = false;
    if (sd_bus_call_method(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", "GetCapabilities", &error, &reply, "") >= 0 &&
        sd_bus_message_enter_container(reply, 'a', "s") > 0) {
        const char* capability = nullptr;
        while (sd_bus_message_read(reply, "s", &capability) > 0) {
            // `capability` points into the reply, so it is compared before the reply is released.
            if (std::string_view(capability) == "body-markup") markup = true;
        }
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return markup;
}

void send(const std::string& title, const std::string& body) {
    const SessionBus bus = SessionBus::open();
    // Set before the first call because it covers both: a silent service can cost five seconds for
    // the capabilities and five more for Notify.
    sd_bus_set_method_call_timeout(bus.get(), kCallTimeoutUsec);
    // Bodies are plain text: a server that reads markup gets it escaped, so that
    // "Photos & Videos" shows as written.
    const std::string shown = readsBodyMarkup(bus.get()) ? DesktopNotifier::markupEscaped(body) : body;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // In the arguments below, 0u replaces no earlier notification, 0 is the number of actions, 1
    // the number of hints (a key, its variant type and its value), and -1 leaves the display time
    // to the service.
    sd_bus_message* reply = nullptr;
    // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout)
    const int result = sd_bus_call_method(bus.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                          "org.freedesktop.Notifications", "Notify", &error, &reply, "susssasa{sv}i",
                                          DesktopNotifier::appName, 0u, DesktopNotifier::iconName, title.c_str(),
                                          shown.c_str(), 0, 1, "desktop-entry", "s", DesktopNotifier::iconName, -1);
    sd_bus_message_unref(reply);
    if (result < 0) {
        // The text is built before the error is freed, since it reads the error's own strings.
        std::string text = busFailureText(result, error.message != nullptr ? error.message : error.name);
        sd_bus_error_free(&error);
        throw BusError(BusErrorCode::failed, "Couldn't show the notification \"" + title + "\": " + text);
    }
}

}  // namespace

// One pass over the input, so the ampersands it inserts are not escaped again: "a < b & c" becomes
// "a &lt; b &amp; c".
std::string DesktopNotifier::markupEscaped(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '"': escaped += "&quot;"; break;
            case '\'': escaped += "&apos;"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

DesktopNotifier::DesktopNotifier(FailureHandler onFailure)
    : onFailure_(std::move(onFailure)), thread_([this] { run(); }) {}

// Messages still queued are sent before the thread ends, so destruction can take as long as those
// calls do.
DesktopNotifier::~DesktopNotifier() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void DesktopNotifier::post(std::string title, std::string body) {
    {
        std::lock_guard lock(mutex_);
        queue_.emplace_back(std::move(title), std::move(body));
        ++posted_;
    }
    changed_.notify_all();
}

// Waits for what was posted before the call, not for later messages: with 5 posted and 3 handled
// it returns at 5. Calling it from the failure handler would wait forever, as that runs on the
// thread that has yet to count its message.
void DesktopNotifier::flush() {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = posted_;
    changed_.wait(lock, [&] { return handled_ >= target; });
}

void DesktopNotifier::run() {
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        // An empty queue here means stopping_ woke the wait.
        if (queue_.empty()) return;
        auto [title, body] = std::move(queue_.front());
        queue_.pop_front();
        // Sending and the failure handler run without the lock, so post() is not held up
        // meanwhile.
        lock.unlock();
        try {
            send(title, body);
        } catch (const std::exception& error) {
            if (onFailure_) onFailure_(error.what());
        }
        lock.lock();
        // Failed messages count too; otherwise flush() would never return after one.
        ++handled_;
        changed_.notify_all();
    }
}

}  // namespace kestrum
