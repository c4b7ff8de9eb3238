#pragma once

#include <optional>
#include <string_view>

#include "core/conversion_settings.h"

namespace kestrum {

// What a video plan needs to know of a source, whichever way it was read: by the
// media libraries in process (MediaDescription) or by ffprobe (FFmpegProbe).
// Every number is 0 when unknown.
struct VideoSource {
    std::optional<VideoCodec> codec;  // none: a codec the converters do not name
    int width = 0;                    // coded size of the video, pixels
    int height = 0;
    int rotation = 0;                 // display rotation in degrees as the file states it
    double frameRate = 0;             // frames per second
    double bitRate = 0;               // video bits per second
    bool hdr = false;                 // HLG or PQ transfer

    bool hasKnownSize() const { return width > 0 && height > 0; }

    // A codec by the four-character code of an MP4 or QuickTime sample entry.
    static std::optional<VideoCodec> codecForFourCC(std::string_view fourCC);
    // A codec by the media libraries' name for it ("h264", "hevc", "av1", "vp9"), exactly.
    static std::optional<VideoCodec> codecForName(std::string_view name);

    bool operator==(const VideoSource&) const = default;
};

}  // namespace kestrum
