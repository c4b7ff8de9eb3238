/*
 * Converts doubles, JSON values and text to numbers, giving none where no faithful result exists,
 * except in the saturating functions. Doubles reach an integer through truncatedInt64, which holds
 * the range check, and JSON integers through jsonWholeInt64. jsonMember and the pointer form of
 * jsonInteger chain, so a missing key reads as none.
 */
#include "base/numbers.h"

#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include <locale.h>

#include <nlohmann/json.hpp>

namespace kestrum {

namespace {

// 2^63: the first double past the signed 64-bit range.
constexpr double twoToThe63 = 9223372036854775808.0;

// A JSON integer (signed or unsigned) within 64 signed bits; none for anything else.
std::optional<std::int64_t> jsonWholeInt64(const nlohmann::json& value) {
    // Tested first because is_number_integer is also true for unsigned values, and those above the
    // signed maximum would not survive the conversion.
    if (value.is_number_unsigned()) {
        const auto raw = value.get<std::uint64_t>();
        if (raw > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(raw);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

locale_t cLocale() {
    static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", nullptr);
    return locale;
}

}  // namespace

std::optional<std::int64_t> truncatedInt64(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    const double whole = std::trunc(value);
    // The bounds differ because -2^63 is itself a valid result while 2^63 is one too many.
    if (whole < -twoToThe63 || whole >= twoToThe63) return std::nullopt;
    return static_cast<std::int64_t>(whole);
}

std::int64_t saturatedInt64(double value) {
    if (std::isnan(value)) return 0;
    if (auto exact = truncatedInt64(value)) return *exact;
    // Only infinities and values out of range get here, so the sign alone picks the bound.
    return value > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::int64_t wholePercent(double fraction) {
    // std::round rounds halves away from zero.
    return saturatedInt64(std::round(fraction * 100));
}

std::optional<std::int64_t> exactJsonInt64(const nlohmann::json& value) {
    if (value.is_number_integer()) return jsonWholeInt64(value);
    if (value.is_number_float()) {
        const double raw = value.get<double>();
        // 2.5 fails here, and so does NaN, which is unequal to itself; an infinity passes and is
        // turned down by truncatedInt64.
        if (std::trunc(raw) != raw) return std::nullopt;
        return truncatedInt64(raw);
    }
    return std::nullopt;
}

std::optional<double> parseFiniteDouble(std::string_view text) {
    // strtod skips leading white space by itself, so it has to be refused beforehand.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
    const std::string copy(text);
    char* end = nullptr;
    const double value = ::strtod_l(copy.c_str(), &end, cLocale());
    // Parsing must consume the whole text, which rules out "1.5x" and an embedded NUL; "inf",
    // "nan" and an overflowing "1e999" fail the finite test.
    if (end != copy.c_str() + copy.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<std::int64_t> parseDecimalInt64(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::size_t at = 0;
    const bool negative = text[0] == '-';
    if (text[0] == '+' || text[0] == '-') at = 1;
    if (at == text.size()) return std::nullopt;
    // Accumulate towards the negative side, which holds one more value.
    std::int64_t value = 0;
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // Checks before multiplying, as signed overflow is undefined. At -922337203685477580 a
        // digit 8 gives the limit -922337203685477580 and passes, reaching the lowest value
        // exactly; a digit 9 gives -922337203685477579 and is refused.
        if (value < (lowest + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // The lowest value has no positive counterpart, so 9223372036854775808 without a minus
        // sign does not fit.
        if (value == lowest) return std::nullopt;
        value = -value;
    }
    return value;
}

std::optional<std::int64_t> jsonInteger(const nlohmann::json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_number_integer()) return jsonWholeInt64(value);
    if (value.is_number_float()) return truncatedInt64(value.get<double>());
    if (value.is_string()) return parseDecimalInt64(value.get_ref<const std::string&>());
    return std::nullopt;
}

std::optional<std::int64_t> jsonInteger(const nlohmann::json* value) {
    if (value == nullptr) return std::nullopt;
    return jsonInteger(*value);
}

// The pointer leads into `object` and is good only while that member exists.
const nlohmann::json* jsonMember(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

}  // namespace kestrum
