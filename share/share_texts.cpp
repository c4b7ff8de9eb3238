/*
 * Turns counts and byte sizes into short English lines and keeps no state; shareSummary joins
 * parts made by countedNoun, and sizes go through formatByteCount.
 */
#include "share/share_texts.h"

#include <vector>

#include "base/byte_count.h"

namespace kestrum {

std::string countedNoun(std::int64_t count, std::string_view noun) {
    // Only an "s" is added, so the noun must have a regular plural.
    return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

std::string shareSummary(std::int64_t images, std::int64_t videos, std::int64_t others, std::int64_t loaded,
                         std::int64_t total, std::int64_t totalBytes) {
    std::vector<std::string> parts;
    if (images != 0) parts.push_back(countedNoun(images, "photo"));
    if (videos != 0) parts.push_back(countedNoun(videos, "video"));
    if (others > 0) parts.push_back(countedNoun(others, "file"));
    // Without items the progress and size arguments are not looked at.
    if (parts.empty()) return "Nothing to upload";
    std::string summary = parts.front();
    for (std::size_t i = 1; i < parts.size(); ++i) summary += ", " + parts[i];
    summary += statusSeparator;
    if (loaded < total) {
        summary += "preparing " + std::to_string(loaded) + " of " + std::to_string(total) + "\u2026";
    } else {
        summary += formatByteCount(totalBytes);
    }
    return summary;
}

std::optional<std::string> sizeComparisonText(std::int64_t originalBytes, std::int64_t uploadedBytes) {
    // An upload of 0 bytes gives no line rather than an arrow to zero.
    if (uploadedBytes <= 0 || uploadedBytes == originalBytes) return std::nullopt;
    return formatByteCount(originalBytes) + " \u2192 " + formatByteCount(uploadedBytes);
}

}  // namespace kestrum
