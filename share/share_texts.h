#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrum {

// Texts of the share that are made from numbers.

// Between the parts of a status line: a blank, a middle dot, a blank.
inline constexpr std::string_view statusSeparator = " \u00B7 ";

// The count and the noun, with "s" unless the count is exactly 1: "1 photo", "0 photos".
std::string countedNoun(std::int64_t count, std::string_view noun);

// "2 photos, 1 video" then, while items load, " · preparing 1 of 3…", else " · "
// and the size; "Nothing to upload" when there are no items at all.
std::string shareSummary(std::int64_t images, std::int64_t videos, std::int64_t others, std::int64_t loaded,
                         std::int64_t total, std::int64_t totalBytes);

// "12 MB → 4.1 MB" when something was uploaded and its size differs from the
// originals'; none otherwise.
std::optional<std::string> sizeComparisonText(std::int64_t originalBytes, std::int64_t uploadedBytes);

// How the estimated size compares with the original one: "(about the same)",
// "(12% smaller)", "(150% larger)"; none for an original of nothing.
std::optional<std::string> sizeChangeText(std::int64_t original, std::int64_t estimate);

// "3 of 10 done · 2 uploading · 1 converting · 4 still preparing", the parts after
// the first only when their count is above 0.
std::string uploadCountLine(std::int64_t finished, std::int64_t expected, std::int64_t uploading,
                            std::int64_t converting, std::int64_t pending);

// "12 MB sent", then " · 1.2 MB/s" when the speed is above 1024 bytes a second.
std::string transferLine(std::int64_t sentBytes, double bytesPerSecond);

// A run's duration as "45s", "2m 5s", "1h 3m": rounded to whole seconds, at least
// one; below a minute in seconds only (59.6 s reads "60s"); at most two units.
// Empty when there is no duration to tell.
std::string durationText(double seconds);

}  // namespace kestrum
