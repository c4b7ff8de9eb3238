#pragma once

#include <optional>
#include <string>
#include <vector>

#include "queue/original_file.h"

namespace kestrum {

// What one pass of moving originals to the Trash did. Every original lands in
// exactly one count, and `failed` is the length of `failedFiles`.
struct TrashResult {
    int trashed = 0;  // now in the Trash, by any route
    int changed = 0;  // kept: changed since sharing (or no longer a regular file)
    int missing = 0;  // no longer at their path
    int failed = 0;   // no route could move them
    std::optional<std::string> error = std::nullopt;  // why the first failed one could not be moved
    std::vector<OriginalFile> failedFiles = {};       // in the order they were given
    bool permissionDenied = false;  // at least one failure was a permission refusal

    bool operator==(const TrashResult&) const = default;

    // One line for the user, or none when there is nothing to say:
    // "2 original files moved to the Trash; 1 kept because it was changed after
    // sharing; 1 already gone".
    std::optional<std::string> summary() const;
    // The sentence that tells the user how to let the move happen, when a failure
    // was a permission refusal; none otherwise.
    std::optional<std::string> permissionAdvice() const;
};

}  // namespace kestrum
