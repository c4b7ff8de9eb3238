#pragma once

#include <functional>
#include <string_view>

namespace kestrum {

// libvips keeps process-wide state (type system, thread pool, operation cache) that
// must be set up once, before the first image call, from any thread.
class VipsRuntime {
public:
    // Starts libvips on the first call; later calls return at once and ignore their
    // argument. `threadsPerImage` bounds the worker threads of one image pipeline, so
    // that the images the engine converts side by side share the processors instead
    // of each taking them all. Throws std::runtime_error when libvips cannot start.
    static void ensureStarted(int threadsPerImage);

    // Where libvips' warnings go (a damaged file can raise thousands of one
    // warning): to `sink`, each text once while it repeats, or, without a sink, to
    // standard error as GLib writes them.
    static void setWarningSink(std::function<void(std::string_view)> sink);

    VipsRuntime() = delete;
};

}  // namespace kestrum
