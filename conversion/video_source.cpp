/*
 * Turns sample entry codes and library codec names into one VideoCodec by exact, case-sensitive
 * comparison. Anything else gives none, which no target codec equals, so VideoPlan::make() plans a
 * transcode for such a source instead of a copy.
 */
#include "conversion/video_source.h"

namespace kestrum {

std::optional<VideoCodec> VideoSource::codecForFourCC(std::string_view fourCC) {
    if (fourCC == "avc1") return VideoCodec::h264;
    if (fourCC == "hvc1" || fourCC == "hev1" || fourCC == "dvh1" || fourCC == "dvhe" || fourCC == "muxa")
        return VideoCodec::hevc;
    if (fourCC == "av01") return VideoCodec::av1;
    if (fourCC == "vp09") return VideoCodec::vp9;
    return std::nullopt;
}

std::optional<VideoCodec> VideoSource::codecForName(std::string_view name) {
    if (name == "h264") return VideoCodec::h264;
    if (name == "hevc") return VideoCodec::hevc;
    if (name == "av1") return VideoCodec::av1;
    if (name == "vp9") return VideoCodec::vp9;
    return std::nullopt;
}

}  // namespace kestrum
