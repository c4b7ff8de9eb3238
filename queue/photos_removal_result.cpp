#include "queue/photos_removal_result.h"

namespace kestrum {

std::optional<std::string> PhotosRemovalResult::summary() const {
    if (error) return error;
    if (declined) return std::string("Nothing was removed from Pictures and Videos.");
    std::string text;
    if (removed > 0) text = std::to_string(removed) + " moved to the Trash from Pictures and Videos";
    if (notFound > 0) {
        if (!text.empty()) text += "; ";
        text += std::to_string(notFound) + " couldn't be found in Pictures and Videos and were kept";
    }
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace kestrum
