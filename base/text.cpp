#include "base/text.h"

#include <locale>
#include <stdexcept>
#include <optional>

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

void appendUtf8(std::string& text, char32_t c) {
    if (c < 0x80) {
        text += static_cast<char>(c);
    } else if (c < 0x800) {
        text += static_cast<char>(0xC0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        text += static_cast<char>(0xE0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (c >> 18));
        text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The case mapping of the C.UTF-8 locale, whatever locale the program runs in;
// ASCII only where the system has no such locale.
const std::ctype<wchar_t>* unicodeCaseMapping() {
    static const std::ctype<wchar_t>* mapping = []() -> const std::ctype<wchar_t>* {
        try {
            static const std::locale locale("C.UTF-8");
            return &std::use_facet<std::ctype<wchar_t>>(locale);
        } catch (const std::runtime_error&) {
            return nullptr;
        }
    }();
    return mapping;
}

}  // namespace

std::string lowercased(std::string_view text) {
    const auto* mapping = unicodeCaseMapping();
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto character = utf8CharacterAt(text, at);
        if (character.point == U'\uFFFD' && character.length == 1 && static_cast<unsigned char>(text[at]) >= 0x80) {
            out += text[at];  // not UTF-8: kept as it is
        } else if (character.point < 0x80) {
            const char c = static_cast<char>(character.point);
            out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        } else if (mapping != nullptr) {
            appendUtf8(out, static_cast<char32_t>(mapping->tolower(static_cast<wchar_t>(character.point))));
        } else {
            out.append(text.substr(at, character.length));
        }
        at += character.length;
    }
    return out;
}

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

std::string shortenedText(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return std::string(text);
    constexpr std::string_view ellipsis = "\u2026";
    const std::size_t room = maxBytes - ellipsis.size();
    std::size_t end = 0;
    while (end < text.size()) {
        const std::size_t next = end + utf8CharacterAt(text, end).length;
        if (next > room) break;
        end = next;
    }
    return std::string(text.substr(0, end)) + std::string(ellipsis);
}

}  // namespace kestrum
