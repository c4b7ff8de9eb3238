/*
 * Shows desktop notifications from a worker thread, so that post() only queues the text and
 * returns. The worker takes one entry at a time, sends it over the session bus without holding the
 * lock, and then counts it as handled, which is what flush() waits for. mutex_ guards the queue,
 * both counters and the stopping flag; changed_ wakes the worker and the flushing threads alike,
 * hence notify_all().
 */
#include "platform/desktop_notifier.h"

#include <exception>

#include <systemd/sd-bus.h>

#include "platform/bus_error.h"
#include "platform/session_bus.h"

namespace kestrum {

namespace {

// A notification service that does not answer must not hold up the queue.
constexpr std::uint64_t kCallTimeoutUsec = 5'000'000;

void send(const std::string& title, const std::string& body) {
    const SessionBus bus = SessionBus::open();
    sd_bus_set_method_call_timeout(bus.get(), kCallTimeoutUsec);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout)
    const int result = sd_bus_call_method(bus.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                          "org.freedesktop.Notifications", "Notify", &error, &reply, "susssasa{sv}i",
                                          DesktopNotifier::appName, 0u, DesktopNotifier::iconName, title.c_str(),
                                          body.c_str(), 0, 1, "desktop-entry", "s", DesktopNotifier::iconName, -1);
    sd_bus_message_unref(reply);
    if (result < 0) {
        // The text is built before the error is freed, because message and name belong to it.
        std::string text = busFailureText(result, error.message != nullptr ? error.message : error.name);
        sd_bus_error_free(&error);
        throw BusError(BusErrorCode::failed, "Couldn't show the notification \"" + title + "\": " + text);
    }
}

}  // namespace

// run() may start before the constructor's body is entered, so the members it uses must be
// initialized before thread_.
DesktopNotifier::DesktopNotifier(FailureHandler onFailure)
    : onFailure_(std::move(onFailure)), thread_([this] { run(); }) {}

DesktopNotifier::~DesktopNotifier() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    // run() returns only once the queue is empty, so entries still waiting are sent or reported
    // before this returns.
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

void DesktopNotifier::flush() {
    std::unique_lock lock(mutex_);
    // Later posts don't prolong the wait: with posted_ at 5, it ends when handled_ reaches 5, even
    // if a sixth has been queued.
    const std::uint64_t target = posted_;
    changed_.wait(lock, [&] { return handled_ >= target; });
}

void DesktopNotifier::run() {
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        auto [title, body] = std::move(queue_.front());
        queue_.pop_front();
        // Neither the bus call nor onFailure_ runs under the lock, so post() never waits for them.
        // The handler runs on this thread before the entry is counted, so a flush() inside it
        // would wait for itself.
        lock.unlock();
        try {
            send(title, body);
        } catch (const std::exception& error) {
            if (onFailure_) onFailure_(error.what());
        }
        lock.lock();
        // A failed notification counts too, or flush() would wait forever.
        ++handled_;
        changed_.notify_all();
    }
}

}  // namespace kestrum
