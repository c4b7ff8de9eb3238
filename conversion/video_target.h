#pragma once

#include "conversion/video_container.h"
#include "core/conversion_settings.h"

namespace kestrum {

// What a video becomes: always both a container and a codec.
struct VideoTarget {
    VideoContainer container = VideoContainer::mp4;
    VideoCodec codec = VideoCodec::h264;

    bool operator==(const VideoTarget&) const = default;
};

}  // namespace kestrum
