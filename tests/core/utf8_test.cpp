/*
 * Runs a table of byte strings through utf8Repaired and isValidUTF8 and ties the two together: an
 * input must count as valid exactly when its expected repair equals the input.
 */
#include "core/utf8.h"

#include <gtest/gtest.h>

namespace kestrum {
namespace {

TEST(Utf8Test, ReplacesEachInvalidSequenceAndKeepsValidText) {
    const std::string r = "\xEF\xBF\xBD";
    // The literal "a\xFF" "b" is split because b is a hex digit and would join the escape. The NUL
    // case passes its length, 6, or the string would end at "nul".
    const std::vector<std::pair<std::string, std::string>> cases{
        {"plain", "plain"},
        {"caf\xC3\xA9 \xF0\x9F\x8E\xA5", "caf\xC3\xA9 \xF0\x9F\x8E\xA5"},
        {"a\xFF" "b", "a" + r + "b"},
        {"cut \xC3", "cut " + r},                         // a character cut at the end
        {"\xC0\xAF", r + r},                               // overlong "/"
        {"\xED\xA0\x80", r + r + r},                       // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},               // past U+10FFFF
        {std::string("nul\0in", 6), std::string("nul\0in", 6)},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(utf8Repaired(input), expected) << input;
        EXPECT_EQ(isValidUTF8(input), input == expected) << input;
    }
}

}  // namespace
}  // namespace kestrum
