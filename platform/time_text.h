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

}  // namespace kestrum
