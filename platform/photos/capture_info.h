#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

namespace kestrum {

// When and at what size a photo or video was taken, as its own metadata says.
// Reading never throws: a file that cannot be read gives no date and size 0.
struct CaptureInfo {
    using TimePoint = std::chrono::system_clock::time_point;

    std::optional<TimePoint> date;
    // True when `date` is an absolute moment; false when it is a local time read in
    // this computer's time zone (the file did not say which zone).
    bool dateIsExact = false;
    int pixelWidth = 0;  // as displayed (turned by the orientation); 0 unknown
    int pixelHeight = 0;

    bool operator==(const CaptureInfo&) const = default;

    // Exif's original date with its offset (the original's, else the general one).
    static CaptureInfo ofPhoto(const std::filesystem::path& file);
    // The container's creation time (an absolute moment), else the video stream's.
    static CaptureInfo ofVideo(const std::filesystem::path& file);
};

}  // namespace kestrum
