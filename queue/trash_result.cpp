#include "queue/trash_result.h"

namespace kestrum {

std::optional<std::string> TrashResult::summary() const {
    std::vector<std::string> parts;
    if (trashed > 0) {
        parts.push_back(std::to_string(trashed) +
                        (trashed == 1 ? " original file moved to the Trash" : " original files moved to the Trash"));
    }
    if (changed > 0) {
        parts.push_back(std::to_string(changed) + (changed == 1 ? " kept because it was changed after sharing"
                                                                : " kept because they were changed after sharing"));
    }
    if (missing > 0) parts.push_back(std::to_string(missing) + " already gone");
    if (failed > 0 && permissionDenied) {
        parts.push_back(std::to_string(failed) +
                        " couldn't be moved to the Trash because Kestrum Uploader isn't allowed to change that folder");
    } else if (failed > 0) {
        parts.push_back(std::to_string(failed) + " couldn't be moved to the Trash" + (error ? " (" + *error + ")" : ""));
    }
    if (parts.empty()) return std::nullopt;
    std::string text = parts.front();
    for (std::size_t i = 1; i < parts.size(); ++i) text += "; " + parts[i];
    return text;
}

}  // namespace kestrum
