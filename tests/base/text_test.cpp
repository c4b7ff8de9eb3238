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

}  // namespace
}  // namespace kestrum
