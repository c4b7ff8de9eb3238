/*
 * Turns the outcome of one removal into the single line a user reads, and a library authorization
 * status into the word used for it in the log.
 */
#include "queue/photos_removal_result.h"

#include <vector>

namespace kestrum {

namespace {

std::string removedPart(int removed) {
    return std::to_string(removed) + " moved from your Pictures and Videos folders to the Trash";
}

}  // namespace

std::optional<std::string> PhotosRemovalResult::summary() const {
    // An error outranks `declined` and hides the not-found count: with removed = 2 the line is the
    // "2 moved ..." text, "; ", then the error.
    if (error) return removed > 0 ? removedPart(removed) + "; " + *error : *error;
    if (declined) return "Nothing was removed from your Pictures and Videos folders.";
    std::vector<std::string> parts;
    if (removed > 0) parts.push_back(removedPart(removed));
    if (notFound > 0) {
        parts.push_back(std::to_string(notFound) +
                        " couldn't be found in your Pictures and Videos folders and were kept");
    }
    if (parts.empty()) return std::nullopt;
    // At most two parts exist, so any size but 1 means parts[1] is there.
    return parts.size() == 1 ? parts[0] : parts[0] + "; " + parts[1];
}

std::string authorizationLogName(LibraryAuthorization status) {
    switch (status) {
        case LibraryAuthorization::notDetermined: return "notDetermined";
        case LibraryAuthorization::restricted: return "restricted";
        case LibraryAuthorization::denied: return "denied";
        case LibraryAuthorization::authorized: return "authorized";
        case LibraryAuthorization::limited: return "limited";
    }
    // A status matching no case, say raw 42, gives "unknown(42)".
    return "unknown(" + std::to_string(static_cast<int>(status)) + ")";
}

}  // namespace kestrum
