#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kestrum::testing {

// exiftool arguments that tag a photo: camera data that must survive a strip, and
// location in each place it is kept.
extern const std::vector<std::string> kCameraTags;      // Make, DateTimeOriginal
extern const std::vector<std::string> kExifGpsTags;     // the GPS directory
extern const std::vector<std::string> kXmpLocationTags;  // exif:GPS..., place names, and a title that stays
extern const std::vector<std::string> kIptcPlaceTags;    // City, Sub-location, and keywords that stay

// Every tag exiftool finds, with numbers as numbers ("[Group] Name : value").
std::string exiftoolReport(const std::filesystem::path& file);
// The lines of a report that say where the photo was taken: coordinates, place
// names, the values the tags above write.
std::string locationLines(const std::string& report);
// Whether the report holds a tag with this value ("Make", "Kestrum").
bool reports(const std::string& report, const std::string& tag, const std::string& value);

}  // namespace kestrum::testing
