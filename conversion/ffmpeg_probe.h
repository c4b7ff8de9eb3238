#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "conversion/video_source.h"
#include "core/conversion_settings.h"

namespace kestrum {

// What ffprobe tells about a media file. Every number is finite and in range;
// a value that is missing, unreadable or out of range is 0 ("unknown").
struct FFmpegProbe {
    double duration = 0;          // seconds
    std::int64_t width = 0;       // coded size of the chosen video stream, pixels
    std::int64_t height = 0;
    std::int64_t rotation = 0;    // display rotation in degrees as the file states it
    std::optional<std::string> codecName;
    double bitRate = 0;           // video bits per second
    bool hasAudio = false;
    std::optional<std::string> audioCodecName;
    std::optional<std::string> colorTransfer;
    double frameRate = 0;
    // The chosen video stream's index in the file (never an attached cover picture);
    // the conversion maps exactly this stream.
    std::int64_t videoStreamIndex = 0;
    // The metadata keys that name a location (isLocationMetadataKey): of the file,
    // and of any of its streams, each once, as the report spells them.
    std::vector<std::string> locationKeys;
    std::vector<std::string> streamLocationKeys;

    // h264, hevc, av1, vp9 by exact codec name; none otherwise.
    std::optional<VideoCodec> codec() const;
    // What a video plan needs of it.
    VideoSource source() const;

    // Reads ffprobe's JSON report (-show_format -show_streams). None when it is not a
    // JSON object or has no usable video stream. `fileSize` (bytes, 0 when unknown)
    // estimates the bit rate when the report gives none.
    static std::optional<FFmpegProbe> parse(std::string_view report, std::int64_t fileSize);

    bool operator==(const FFmpegProbe&) const = default;
};

}  // namespace kestrum
