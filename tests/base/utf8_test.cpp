#include "base/utf8.h"

#include <gtest/gtest.h>

namespace kestrum {
namespace {

TEST(Utf8Test, ReplacesEachInvalidSequenceAndKeepsValidText) {
    const std::string r = "\xEF\xBF\xBD";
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

TEST(Utf8Test, CharacterAtDecodesAndReadsInvalidBytesAsReplacement) {
    const std::string text = "a\xC3\xA9\xF0\x9F\x8E\xA5\xFF";
    const std::vector<std::pair<char32_t, std::size_t>> expected{{U'a', 1}, {0xE9, 2}, {0x1F3A5, 4}, {0xFFFD, 1}};
    std::size_t at = 0;
    for (const auto& [point, length] : expected) {
        const auto character = utf8CharacterAt(text, at);
        EXPECT_EQ(character.point, point) << at;
        EXPECT_EQ(character.length, length) << at;
        at += character.length;
    }
    EXPECT_EQ(at, text.size());
}

TEST(Utf8Test, PerceivedCharactersCountMarksAndSequencesOnce) {
    struct Case {
        const char* text;
        std::size_t expected;
    };
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"\u00e9t\u00e9", 3},                           // precomposed
        {"e\u0301te\u0301", 3},                         // combining accents
        {"\U0001F1EB\U0001F1F7", 1},                     // a flag: two regional indicators
        {"\U0001F1EB\U0001F1F7\U0001F1E9", 2},           // a flag and a lone indicator
        {"\U0001F44D\U0001F3FD", 1},                     // a toned emoji
        {"\U0001F468\u200D\U0001F469\u200D\U0001F467", 1},  // a family joined by ZWJ
        {"\u2764\uFE0F", 1},                             // with a variation selector
        {"a\r\nb", 3},
        {"\u0301a", 2},                                  // a mark with nothing before it
        {"\xff\xfe", 2},                                // invalid bytes count one each
    };
    for (const auto& c : cases) EXPECT_EQ(perceivedCharacterCount(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace kestrum
