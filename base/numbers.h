#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace kestrum {

// The value with its fraction dropped, when it is finite and fits a signed 64-bit
// integer; none otherwise (the conversion would be undefined behaviour).
std::optional<std::int64_t> truncatedInt64(double value);

// The same, but out-of-range values give the nearest bound and NaN gives 0.
std::int64_t saturatedInt64(double value);

// A fraction as a whole percent: value x 100, rounded to the nearest integer with
// halves away from zero (0.875 gives 88), saturated like saturatedInt64.
std::int64_t wholePercent(double fraction);

// A JSON number that is a whole value fitting a signed 64-bit integer (2048 and
// 2048.0 alike); none for fractions, other types and out-of-range values.
std::optional<std::int64_t> exactJsonInt64(const nlohmann::json& value);

// An integer read from a service reply: a JSON number cut towards zero (true and
// false give 1 and 0), or a text that is wholly a decimal integer with an optional
// sign; none for anything else, and for values that are not finite or do not fit.
std::optional<std::int64_t> jsonInteger(const nlohmann::json* value);
std::optional<std::int64_t> jsonInteger(const nlohmann::json& value);

// The value under `key` when `object` is an object that has it; none otherwise.
const nlohmann::json* jsonMember(const nlohmann::json& object, const char* key);

// A text that is wholly a C-locale floating-point number (no leading blanks), finite.
std::optional<double> parseFiniteDouble(std::string_view text);

// A text that is wholly a decimal integer with an optional leading sign, within 64 bits.
std::optional<std::int64_t> parseDecimalInt64(std::string_view text);

}  // namespace kestrum
