/*
 * Maps extensions to containers and containers to their names, output file names and audio bit
 * rates. The functions keep no state, and an extension that is not recognised falls back to mp4.
 */
#include "conversion/video_container.h"

#include "base/file_names.h"

namespace kestrum {

std::string_view formatName(VideoContainer container) {
    switch (container) {
        case VideoContainer::mp4: return "mp4";
        case VideoContainer::mov: return "mov";
        case VideoContainer::webm: return "webm";
    }
    return "mp4";
}

VideoContainer containerForExtension(std::string_view extension) {
    if (extension == "mov" || extension == "qt") return VideoContainer::mov;
    if (extension == "webm") return VideoContainer::webm;
    return VideoContainer::mp4;
}

std::string videoOutputName(std::string_view itemName, VideoContainer container) {
    std::string stem = safeFileNameComponent(itemName, "Video");
    // Only the last extension is cut: a stem of "a.b.mov" becomes "a.b". A dot at position 0
    // stays, so ".mov" is not cut down to nothing.
    if (const auto dot = stem.rfind('.'); dot != std::string::npos && dot > 0) stem.erase(dot);
    return safeFileNameComponent(stem + "." + std::string(formatName(container)), "Video");
}

std::int64_t audioBitrate(VideoContainer container, QualityLevel level) {
    const bool webm = container == VideoContainer::webm;
    switch (level) {
        case QualityLevel::low: return webm ? 64000 : 96000;
        case QualityLevel::medium: return webm ? 96000 : 128000;
        default: return webm ? 128000 : 192000;
    }
}

}  // namespace kestrum
