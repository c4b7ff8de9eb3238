#pragma once

#include <optional>
#include <string>
#include <vector>

#include "queue/original_file.h"

namespace kestrum {

// What one attempt to move originals to the Trash did: each original lands in one
// of the four counts.
struct TrashResult {
    int trashed = 0;
    int changed = 0;  // kept: changed since they were shared
    int missing = 0;  // already gone
    int failed = 0;
    std::optional<std::string> error;  // why the first failed one failed
    std::vector<OriginalFile> failedFiles;
    bool permissionDenied = false;

    bool operator==(const TrashResult&) const = default;

    // One line for the user; none when there is nothing to say.
    std::optional<std::string> summary() const;
};

}  // namespace kestrum
