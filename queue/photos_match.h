#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace kestrum {

// What was known at share time of a photo or video from the Pictures library, to
// find and remove it there once its upload is done.
struct PhotosMatch {
    std::string baseName;  // the shared file's name without its extension
    // The capture date from the item's own metadata; none when it does not say (a
    // file's own dates are not a capture date, and a match made on one could remove
    // another picture).
    std::optional<std::chrono::system_clock::time_point> date;
    bool dateIsExact = false;  // false: may be off by a time-zone offset
    bool isVideo = false;
    std::optional<std::int64_t> pixelWidth;
    std::optional<std::int64_t> pixelHeight;
    std::optional<std::string> libraryAssetID;  // the item's identifier in the library

    bool operator==(const PhotosMatch&) const = default;

    // For the log: "name=IMG_0042 date=2024-05-01T08:30:00Z exact=true photo 4032x3024"
    // (" libraryID=<id>" when known; "date=none" and size "?" when unknown).
    std::string logDescription() const;

    // Optional fields are left out when absent; the date as ISO 8601 text.
    nlohmann::json toJson() const;
    static std::optional<PhotosMatch> fromJson(const nlohmann::json& json);
};

}  // namespace kestrum
