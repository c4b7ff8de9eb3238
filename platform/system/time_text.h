#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kestrum {

// ISO 8601 internet time in UTC to the second: "2026-03-01T09:15:02Z".
std::string iso8601Text(std::chrono::system_clock::time_point time);

// Reads "YYYY-MM-DDTHH:MM:SS" with optional fractional seconds and a "Z" or
// "+HH:MM"/"-HH:MM" offset; none for anything else.
std::optional<std::chrono::system_clock::time_point> parseIso8601(std::string_view text);

// A time-zone offset "+HH:MM" or "-HH:MM" (as Exif's offset tags hold it), in
// minutes east of UTC; none for anything else (a blank one included).
std::optional<int> parseTimeOffset(std::string_view text);

// An Exif date "YYYY:MM:DD HH:MM:SS" (anything after the seconds is ignored): at
// `offsetMinutes` east of UTC when given, else read as local time in the current
// time zone; none for a blank, zero or impossible date.
std::optional<std::chrono::system_clock::time_point> parseExifDate(std::string_view text,
                                                                   std::optional<int> offsetMinutes);

}  // namespace kestrum
