/*
 * Runs jsonInteger over a table of JSON values, covering signed texts, the 64-bit limits,
 * fractions, booleans and types that hold no integer.
 */
#include "base/numbers.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrum {
namespace {

using nlohmann::json;

TEST(JsonInteger, ReadsNumbersAndDecimalTextsOnly) {
    struct Case {
        json value;
        std::optional<std::int64_t> expected;
    };
    // Texts must be a whole decimal number within range: 9223372036854775807 is read, one more
    // gives nothing. Fractions are cut toward zero, so -2.9 gives -2 and not -3, while doubles
    // beyond the range, infinity and NaN give nothing.
    const Case cases[] = {
        {"+7", 7},
        {"-3", -3},
        {"12a", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {" 5", std::nullopt},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", std::nullopt},
        {2.9, 2},
        {-2.9, -2},
        {true, 1},
        {false, 0},
        {json(18446744073709551615ull), std::nullopt},
        {1e300, std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
        {std::nan(""), std::nullopt},
        {nullptr, std::nullopt},
        {json::array({1}), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(jsonInteger(c.value), c.expected) << c.value.dump();
    EXPECT_EQ(jsonInteger(nullptr), std::nullopt);
}

}  // namespace
}  // namespace kestrum
