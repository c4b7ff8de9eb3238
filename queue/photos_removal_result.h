#pragma once

#include <optional>
#include <string>

#include "platform/photos/photo_library.h"

namespace kestrum {

// What one removal of shared items from the photo library did.
struct PhotosRemovalResult {
    int removed = 0;   // assets moved to the Trash
    int notFound = 0;  // records without an asset (all of them when access was refused)
    // Nothing was removed because access was refused, the user said no, or every
    // move failed.
    bool declined = false;
    // For the user, when access was refused or moves failed (not when the user said no).
    std::optional<std::string> error = std::nullopt;

    bool operator==(const PhotosRemovalResult&) const = default;

    // One line for the user, or none: the error (after the number removed, when
    // some were), else "Nothing was removed ..." when declined, else what was
    // removed and what could not be found.
    std::optional<std::string> summary() const;
};

// "notDetermined", "restricted", "denied", "authorized", "limited", else
// "unknown(<raw value>)".
std::string authorizationLogName(LibraryAuthorization status);

}  // namespace kestrum
