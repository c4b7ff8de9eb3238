#include "base/text.h"

#include "base/utf8.h"

namespace kestrum {

namespace {

// White space and line breaks as Unicode defines them: the space separators
// (no-break space, the typographic spaces, the ideographic space ...), the line
// and paragraph separators, and the control characters that break or space a line.
// A paste from a web page or a word processor brings these as often as ASCII ones.
bool isWhiteSpaceOrLineBreak(char32_t c) {
    switch (c) {
        case U'\t': case U'\n': case U'\v': case U'\f': case U'\r': case U' ':
        case U'\u0085': case U'\u00A0': case U'\u1680':
        case U'\u2028': case U'\u2029': case U'\u202F': case U'\u205F': case U'\u3000':
            return true;
        default:
            return c >= U'\u2000' && c <= U'\u200A';
    }
}

}  // namespace

std::optional<std::string> trimmedOrNil(std::string_view text) {
    // Bytes that are not UTF-8 read as U+FFFD, which is kept.
    std::size_t begin = text.size();
    std::size_t end = 0;
    for (std::size_t at = 0; at < text.size();) {
        const auto character = utf8CharacterAt(text, at);
        if (!isWhiteSpaceOrLineBreak(character.point)) {
            if (begin == text.size()) begin = at;
            end = at + character.length;
        }
        at += character.length;
    }
    if (begin >= end) return std::nullopt;
    return std::string(text.substr(begin, end - begin));
}

}  // namespace kestrum
