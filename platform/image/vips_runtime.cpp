/*
 * Starts libvips once per process and routes its warnings. ensureStarted installs passWarning as
 * GLib's handler for the "VIPS" domain, and passWarning looks up the current sink at each message,
 * so setWarningSink may be called before or after the start. A mutex guards the sink and the last
 * text.
 */
#include "platform/image/vips_runtime.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <string>

#include <vips/vips.h>

namespace kestrum {

namespace {

struct Warnings {
    std::mutex mutex;
    std::function<void(std::string_view)> sink;
    std::string last;
};

Warnings& warnings() {
    static Warnings shared;
    return shared;
}

void passWarning(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
    Warnings& shared = warnings();
    std::unique_lock lock(shared.mutex);
    if (!shared.sink) {
        lock.unlock();
        g_log_default_handler(domain, level, message, nullptr);
        return;
    }
    const std::string_view text = message != nullptr ? message : "";
    if (text == shared.last) return;
    shared.last = text;
    // Runs with the mutex held: calls to the sink never overlap, and the sink must not call
    // setWarningSink, which would wait for the same mutex.
    shared.sink(text);
}

}  // namespace

void VipsRuntime::ensureStarted(int threadsPerImage) {
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [threadsPerImage] {
        // Returning normally uses up the once_flag, so a failed start is not tried again and later
        // calls throw too.
        if (VIPS_INIT("kestrum") != 0) return;
        vips_concurrency_set(std::max(1, threadsPerImage));
        // Every conversion reads a different file once: cached operations would only
        // keep their files open and their pixels in memory.
        vips_cache_set_max(0);
        vips_cache_set_max_files(0);
        g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE), passWarning,
                          nullptr);
        started = true;
    });
    if (!started) throw std::runtime_error("libvips could not be started");
}

void VipsRuntime::setWarningSink(std::function<void(std::string_view)> sink) {
    Warnings& shared = warnings();
    std::lock_guard lock(shared.mutex);
    shared.sink = std::move(sink);
    shared.last.clear();
}

}  // namespace kestrum
