/*
 * Turns the counts of a Trash pass into one line for the user, a phrase for each count above zero,
 * and gives advice on access by the permission flag alone.
 */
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
    if (failed > 0) {
        // The flag covers the whole pass: one refusal among 3 failures words all 3 this way and
        // leaves `error` out.
        if (permissionDenied) {
            parts.push_back(std::to_string(failed) +
                            " couldn't be moved to the Trash because the system hasn't allowed Kestrum Uploader to "
                            "access that folder");
        } else {
            parts.push_back(std::to_string(failed) + " couldn't be moved to the Trash" +
                            (error ? " (" + *error + ")" : ""));
        }
    }
    // With no count above zero there is no text, and front() below needs at least one phrase.
    if (parts.empty()) return std::nullopt;
    std::string text = parts.front();
    // Starts at 1 because the first phrase is already in `text`.
    for (std::size_t i = 1; i < parts.size(); ++i) text += "; " + parts[i];
    return text;
}

std::optional<std::string> TrashResult::permissionAdvice() const {
    if (!permissionDenied) return std::nullopt;
    return "Give your account write access to that folder, then choose Try Again in the Kestrum menu.";
}

}  // namespace kestrum
