#include "base/byte_count.h"

#include <array>
#include <cstdint>

namespace kestrum {

namespace {

constexpr std::uint64_t power10(int exponent) {
    std::uint64_t value = 1;
    for (int i = 0; i < exponent; ++i) value *= 10;
    return value;
}

}  // namespace

std::string formatByteCount(std::int64_t bytes) {
    if (bytes == 0) return "Zero KB";
    const bool negative = bytes < 0;
    // The magnitude of the most negative value still fits without a sign.
    const std::uint64_t magnitude =
        negative ? std::uint64_t(0) - static_cast<std::uint64_t>(bytes) : static_cast<std::uint64_t>(bytes);
    const std::string sign = negative ? "-" : "";
    if (magnitude < 1000) {
        return sign + std::to_string(magnitude) + (magnitude == 1 ? " byte" : " bytes");
    }
    static constexpr std::array<const char*, 6> units{"KB", "MB", "GB", "TB", "PB", "EB"};
    // Whole kilobytes, one decimal for megabytes, two from gigabytes on.
    static constexpr std::array<int, 6> decimals{0, 1, 2, 2, 2, 2};
    // In whole numbers of the shown step, halves rounding up, so that a value is
    // moved to the next unit exactly when its shown form would read 1000.
    std::size_t unit = 0;
    std::uint64_t steps = 0;
    for (;; ++unit) {
        const std::uint64_t step = power10(3 * (static_cast<int>(unit) + 1) - decimals[unit]);
        steps = magnitude / step + (magnitude % step >= step - step / 2 ? 1 : 0);
        if (unit + 1 == units.size() || steps < 1000 * power10(decimals[unit])) break;
    }
    const std::uint64_t scale = power10(decimals[unit]);
    std::string number = std::to_string(steps / scale);
    std::string fraction = std::to_string(steps % scale);
    if (decimals[unit] > 0) {
        fraction.insert(0, static_cast<std::size_t>(decimals[unit]) - fraction.size(), '0');
        while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
        if (!fraction.empty()) number += "." + fraction;
    }
    return sign + number + " " + units[unit];
}

}  // namespace kestrum
