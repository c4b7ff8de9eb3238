#pragma once

#include <string>
#include <string_view>

namespace kestrum {

// The character that starts at byte `at` and its length in bytes; an invalid
// sequence reads as U+FFFD one byte long.
struct Utf8Character {
    char32_t point;
    std::size_t length;
};
Utf8Character utf8CharacterAt(std::string_view bytes, std::size_t at);

// The bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string utf8Repaired(std::string_view bytes);

// Whether the bytes are UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUTF8(std::string_view bytes);

// How many characters a reader sees: combining marks, variation selectors, emoji
// modifiers and tags, and characters joined by a zero-width joiner count with the
// character before them, a pair of regional indicators (a flag) and CR LF count
// once. An approximation of grapheme clusters without the Unicode tables.
std::size_t perceivedCharacterCount(std::string_view text);

}  // namespace kestrum
