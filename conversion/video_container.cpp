#include "conversion/video_container.h"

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

}  // namespace kestrum
