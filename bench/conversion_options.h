#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/conversion_settings.h"

namespace kestrum::bench {

// The conversion options that `convert` and `enqueue` share.
class ConversionOptions {
public:
    static constexpr const char* usage =
        "  [--image-format FORMAT --level LEVEL [--max-side N --quality Q]]\n"
        "  [--video-format FORMAT --video-level LEVEL [--resolution R --bitrate MBPS]] [--remove-location]\n"
        "  FORMAT (images): original jpeg heic avif webp png tiff\n"
        "  FORMAT (videos): original mp4H264 mp4HEVC movH264 movHEVC mp4AV1 webmAV1 webmVP9\n"
        "  LEVEL: original high medium low custom (--max-side, --quality, --resolution and\n"
        "         --bitrate are the custom level's values)\n"
        "  R: 0 (original) 2160 1440 1080 720 480; Q: 0.1 ... 1\n";

    // Reads args[i] and, when it takes one, its value (moving i onto it); false when
    // args[i] is not a conversion option. A mistake leaves its message in error().
    bool take(const std::vector<std::string>& args, std::size_t& i);
    // After the last option: a mistake, or none when the settings are complete.
    std::optional<std::string> error() const;

    ConversionSettings settings;

private:
    std::optional<std::string> error_;
    bool customImageValues_ = false;
    bool customVideoValues_ = false;
};

}  // namespace kestrum::bench
