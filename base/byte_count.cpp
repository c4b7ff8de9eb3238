#include "base/byte_count.h"

#include <array>
#include <cmath>
#include <cstdio>

namespace kestrum {

std::string formatByteCount(std::int64_t bytes) {
    if (bytes == 0) return "Zero KB";
    const bool negative = bytes < 0;
    const double magnitude = std::fabs(static_cast<double>(bytes));
    const std::string sign = negative ? "-" : "";
    if (magnitude < 1000) {
        return sign + std::to_string(static_cast<long long>(magnitude)) + (magnitude == 1 ? " byte" : " bytes");
    }
    static constexpr std::array<const char*, 6> units{"KB", "MB", "GB", "TB", "PB", "EB"};
    // Whole kilobytes, one decimal for megabytes, two from gigabytes on.
    static constexpr std::array<int, 6> decimals{0, 1, 2, 2, 2, 2};
    double value = magnitude / 1000;
    std::size_t unit = 0;
    while (unit + 1 < units.size() && std::round(value * 100) / 100 >= 1000) {
        value /= 1000;
        ++unit;
    }
    const double scale = std::pow(10.0, decimals[unit]);
    value = std::round(value * scale) / scale;  // halves round up
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals[unit], value);
    std::string number = text;
    if (number.find('.') != std::string::npos) {
        while (number.back() == '0') number.pop_back();
        if (number.back() == '.') number.pop_back();
    }
    return sign + number + " " + units[unit];
}

}  // namespace kestrum
