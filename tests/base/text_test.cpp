#include "base/text.h"

#include <gtest/gtest.h>

namespace kestrum {
namespace {

TEST(Text, TrimmedOrNil) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"\n  word\t ", "word"},
        {"\n", std::nullopt},
        {"a b", "a b"},
        // What a paste from a web page or a document brings along.
        {"\u00A0key-123\u00A0", "key-123"},
        {"\u3000\u2028me@example.org\u2029\u202F", "me@example.org"},
        {"\u2003\u0085\u205F\u1680", std::nullopt},
        {"a\u00A0b\u3000", "a\u00A0b"},
        // Not white space: kept.
        {"\u200Bkey\uFEFF", "\u200Bkey\uFEFF"},
        {"\xFF key \xC2", "\xFF key \xC2"},
    };
    for (const auto& [text, trimmed] : cases) EXPECT_EQ(trimmedOrNil(text), trimmed) << text;
}

TEST(Text, Lowercased) {
    const std::pair<std::string, std::string> cases[] = {
        {"IMG_0042", "img_0042"},
        {"\u00C9T\u00C9 \u00C0 Paris", "\u00E9t\u00E9 \u00E0 paris"},
        {"\u0394\u0399\u0391", "\u03B4\u03B9\u03B1"},
        {"\u65E5\u672C 1-2", "\u65E5\u672C 1-2"},
        // Not UTF-8: the bytes stay.
        {"A\xFF\xC3" "B", "a\xFF\xC3" "b"},
    };
    for (const auto& [text, lower] : cases) EXPECT_EQ(lowercased(text), lower) << text;
}

// A text kept to a number of bytes is cut between characters, never inside one,
// and says that it was cut.
TEST(Text, ShortenedText) {
    struct Case {
        std::string text;
        std::size_t maxBytes;
        std::string shortened;
    };
    const Case cases[] = {
        {"Network down.", 13, "Network down."},
        {"Network down.", 12, "Network d\u2026"},
        {"", 3, ""},
        {"abcd", 3, "\u2026"},
        // "\u00E9" is two bytes: it goes whole or not at all.
        {"caf\u00E9 au lait", 7, "caf\u2026"},
        {"caf\u00E9 au lait", 8, "caf\u00E9\u2026"},
        {"\U0001F3A5\U0001F3A5\U0001F3A5", 10, "\U0001F3A5\u2026"},
        // A byte that is not UTF-8 is a character of its own.
        {"ab\xFF\xFE" "cdef", 6, "ab\xFF\u2026"},
    };
    for (const auto& c : cases) {
        const std::string shortened = shortenedText(c.text, c.maxBytes);
        EXPECT_EQ(shortened, c.shortened) << c.text << " in " << c.maxBytes;
        EXPECT_LE(shortened.size(), c.maxBytes) << c.text;
    }
}

}  // namespace
}  // namespace kestrum
