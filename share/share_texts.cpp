#include "share/share_texts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "base/byte_count.h"

namespace kestrum {

namespace {

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (const auto& part : parts) {
        if (!text.empty()) text += separator;
        text += part;
    }
    return text;
}

}  // namespace

std::string countedNoun(std::int64_t count, std::string_view noun) {
    return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

std::string shareSummary(std::int64_t images, std::int64_t videos, std::int64_t others, std::int64_t loaded,
                         std::int64_t total, std::int64_t totalBytes) {
    std::vector<std::string> parts;
    if (images != 0) parts.push_back(countedNoun(images, "photo"));
    if (videos != 0) parts.push_back(countedNoun(videos, "video"));
    if (others > 0) parts.push_back(countedNoun(others, "file"));
    if (parts.empty()) return "Nothing to upload";
    std::string summary = joined(parts, ", ");
    summary += statusSeparator;
    if (loaded < total) {
        summary += "preparing " + std::to_string(loaded) + " of " + std::to_string(total) + "\u2026";
    } else {
        summary += formatByteCount(totalBytes);
    }
    return summary;
}

std::optional<std::string> sizeComparisonText(std::int64_t originalBytes, std::int64_t uploadedBytes) {
    if (uploadedBytes <= 0 || uploadedBytes == originalBytes) return std::nullopt;
    return formatByteCount(originalBytes) + " \u2192 " + formatByteCount(uploadedBytes);
}

std::optional<std::string> sizeChangeText(std::int64_t original, std::int64_t estimate) {
    if (original < 1) return std::nullopt;
    // Both sizes are at least 0, so their difference fits.
    const double ratio = static_cast<double>(estimate - original) / static_cast<double>(original);
    const double percent = std::round(std::abs(ratio) * 100);  // halves away from zero
    if (percent < 1) return "(about the same)";
    char digits[32];
    std::snprintf(digits, sizeof digits, "%.0f", percent);
    return "(" + std::string(digits) + (ratio < 0 ? "% smaller)" : "% larger)");
}

std::string uploadCountLine(std::int64_t finished, std::int64_t expected, std::int64_t uploading,
                            std::int64_t converting, std::int64_t pending) {
    std::vector<std::string> parts{std::to_string(finished) + " of " + std::to_string(expected) + " done"};
    if (uploading >= 1) parts.push_back(std::to_string(uploading) + " uploading");
    if (converting >= 1) parts.push_back(std::to_string(converting) + " converting");
    if (pending >= 1) parts.push_back(std::to_string(pending) + " still preparing");
    return joined(parts, statusSeparator);
}

std::string transferLine(std::int64_t sentBytes, double bytesPerSecond) {
    std::string line = formatByteCount(sentBytes) + " sent";
    if (std::isfinite(bytesPerSecond) && bytesPerSecond > 1024) {
        constexpr double largest = static_cast<double>(std::numeric_limits<std::int64_t>::max());
        const auto whole = bytesPerSecond >= largest ? std::numeric_limits<std::int64_t>::max()
                                                     : static_cast<std::int64_t>(bytesPerSecond);
        line += std::string(statusSeparator) + formatByteCount(whole) + "/s";
    }
    return line;
}

std::string durationText(double seconds) {
    // Beyond a century there is nothing sensible to say.
    if (!std::isfinite(seconds) || seconds >= 3.2e9) return {};
    const std::int64_t whole = std::max<std::int64_t>(std::llround(seconds), 1);
    if (seconds < 60) return std::to_string(whole) + "s";
    const std::int64_t units[] = {whole / 3600, whole % 3600 / 60, whole % 60};
    const char* names[] = {"h", "m", "s"};
    // The largest unit that is not zero and the one after it, when that is not zero.
    std::size_t first = 0;
    while (first < 2 && units[first] == 0) ++first;
    std::string text = std::to_string(units[first]) + names[first];
    if (first < 2 && units[first + 1] != 0) text += " " + std::to_string(units[first + 1]) + names[first + 1];
    return text;
}

}  // namespace kestrum
