#pragma once

#include <algorithm>
#include <cstdint>

namespace kestrum {

// Encoder settings shared by both video roads, in process and the ffmpeg program.

// Presets that keep a 1080p transcode near real time on two cores.
inline constexpr const char* kH264Preset = "veryfast";
inline constexpr const char* kHEVCPreset = "ultrafast";

// Above this a rate means nothing to an encoder (several take kbit/s as a 32-bit
// int); a custom rate typed past it is held here.
inline constexpr std::int64_t kMaxVideoBitrate = 2'000'000'000;

// The video bit rate handed to an encoder: at least 1, at most kMaxVideoBitrate.
inline std::int64_t encoderVideoBitrate(std::int64_t bitrate) {
    return std::clamp<std::int64_t>(bitrate, 1, kMaxVideoBitrate);
}

}  // namespace kestrum
