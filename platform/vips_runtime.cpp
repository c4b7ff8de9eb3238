#include "platform/vips_runtime.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include <vips/vips.h>

namespace kestrum {

void VipsRuntime::ensureStarted(int threadsPerImage) {
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [threadsPerImage] {
        if (VIPS_INIT("kestrum") != 0) return;
        vips_concurrency_set(std::max(1, threadsPerImage));
        // Every conversion reads a different file once: cached operations would only
        // keep their files open and their pixels in memory.
        vips_cache_set_max(0);
        vips_cache_set_max_files(0);
        started = true;
    });
    if (!started) throw std::runtime_error("libvips could not be started");
}

}  // namespace kestrum
