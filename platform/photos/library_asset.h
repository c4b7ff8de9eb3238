#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace kestrum {

enum class LibraryMediaType { image = 1, video = 2 };

// One photo or video of the user's library: a regular file in the Pictures or
// Videos folder.
struct LibraryAsset {
    using TimePoint = std::chrono::system_clock::time_point;

    std::string identifier;  // the file's absolute path
    LibraryMediaType mediaType = LibraryMediaType::image;
    // When it was taken, from its own metadata; none when the file does not say.
    std::optional<TimePoint> creationDate;
    bool creationDateIsExact = false;  // false: a local time read in this computer's zone
    int pixelWidth = 0;                // as displayed; 0 unknown
    int pixelHeight = 0;
    std::string originalFileName;      // the file's name

    // The file as it was when it was indexed: a deletion takes it only while it
    // still has this size and modification time.
    std::int64_t size = 0;
    TimePoint modified;

    bool operator==(const LibraryAsset&) const = default;
};

}  // namespace kestrum
