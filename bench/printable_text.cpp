/*
 * Decodes the text one character at a time and copies each as it is or writes an escape in its
 * place.
 */
#include "bench/printable_text.h"

#include <cstdio>

#include "base/utf8.h"

namespace kestrum::bench {

namespace {

void appendEscape(std::string& out, const char* format, unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, format, value);
    out += text;
}

}  // namespace

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto character = utf8CharacterAt(text, at);
        const char32_t c = character.point;
        // A genuine U+FFFD takes three bytes in UTF-8, so a length of 1 marks a byte that could
        // not be decoded. The genuine character is copied unchanged.
        if (c == U'\uFFFD' && character.length == 1) {
            appendEscape(out, "\\x%02x", static_cast<unsigned char>(text[at]));  // not UTF-8
        } else if (c == U'\\') {
            out += "\\\\";
        } else if (c == U'\t') {
            out += "\\t";
        } else if (c == U'\n') {
            out += "\\n";
        } else if (c == U'\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            appendEscape(out, "\\x%02x", static_cast<unsigned>(c));
        } else if (c >= 0x80 && c <= 0x9F) {
            appendEscape(out, "\\u%04x", static_cast<unsigned>(c));
        } else {
            out.append(text.substr(at, character.length));
        }
        at += character.length;
    }
    return out;
}

}  // namespace kestrum::bench
