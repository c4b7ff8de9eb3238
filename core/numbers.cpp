/*
 * Turns doubles and JSON numbers into signed 64-bit integers, with each cast from a double made
 * behind the one range check in truncatedInt64.
 */
#include "core/numbers.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace kestrum {

namespace {

// 2^63: the first double past the signed 64-bit range.
constexpr double twoToThe63 = 9223372036854775808.0;

}  // namespace

std::optional<std::int64_t> truncatedInt64(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    const double whole = std::trunc(value);
    // The bounds differ on purpose: -2^63 is a valid integer and passes, while 2^63 is one past
    // the maximum and is refused.
    if (whole < -twoToThe63 || whole >= twoToThe63) return std::nullopt;
    return static_cast<std::int64_t>(whole);
}

std::int64_t saturatedInt64(double value) {
    if (std::isnan(value)) return 0;
    if (auto exact = truncatedInt64(value)) return *exact;
    return value > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::optional<std::int64_t> exactJsonInt64(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        const auto raw = value.get<std::uint64_t>();
        // Compared while still unsigned, since 2^63 cast first would turn negative.
        if (raw > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(raw);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double raw = value.get<double>();
        // NaN differs from itself and stops here; an infinity passes and is refused by
        // truncatedInt64.
        if (std::trunc(raw) != raw) return std::nullopt;
        return truncatedInt64(raw);
    }
    return std::nullopt;
}

}  // namespace kestrum
