#pragma once

#include <optional>
#include <string>

namespace kestrum {

// What one removal of uploaded items from the Pictures and Videos library did.
struct PhotosRemovalResult {
    int removed = 0;
    int notFound = 0;
    bool declined = false;  // nothing removed: not allowed, declined by the user, or failed
    std::optional<std::string> error;  // for the user, unless the user declined

    bool operator==(const PhotosRemovalResult&) const = default;

    // One line for the user; none when there is nothing to say.
    std::optional<std::string> summary() const;
};

}  // namespace kestrum
