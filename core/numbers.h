#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json_fwd.hpp>

namespace kestrum {

// The value with its fraction dropped, when it is finite and fits a signed 64-bit
// integer; none otherwise (the conversion would be undefined behaviour).
std::optional<std::int64_t> truncatedInt64(double value);

// The same, but out-of-range values give the nearest bound and NaN gives 0.
std::int64_t saturatedInt64(double value);

// A JSON number that is a whole value fitting a signed 64-bit integer (2048 and
// 2048.0 alike); none for fractions, other types and out-of-range values.
std::optional<std::int64_t> exactJsonInt64(const nlohmann::json& value);

}  // namespace kestrum
