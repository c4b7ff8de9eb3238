#pragma once

#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>

namespace kestrum {

// Rewrites a movie into another container ("mp4" or "mov") without re-encoding: the first video
// stream (with its rotation) and every audio stream are copied packet by packet,
// the metadata too (without location entries when asked). Progress (0 ... 0.99)
// follows the packets written; the caller reports completion. A stop request
// ends the copy at once and throws CancelledError; on any failure the partial
// output is removed. Throws MediaError; `notSupported` when a stream cannot go
// into the container.
void remuxMedia(const std::filesystem::path& input, const std::filesystem::path& output,
                const std::string& format, bool removeLocation, const std::function<void(double)>& progress,
                std::stop_token stop);

}  // namespace kestrum
