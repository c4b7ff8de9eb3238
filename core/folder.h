#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestrum {

// A folder on the drive.
struct Folder {
    std::int64_t id = 0;
    std::string name;
    std::optional<std::int64_t> parentID;  // none: the drive's root
    std::string path;                      // for display

    bool operator==(const Folder&) const = default;
};

}  // namespace kestrum
