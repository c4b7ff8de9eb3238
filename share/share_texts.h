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

}  // namespace kestrum
