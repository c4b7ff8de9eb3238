/*
 * Decodes, checks, repairs and counts UTF-8 text by walking it one sequence at a time.
 * validSequenceLength decides what is valid for all of them: the decoder, the repair and the check
 * call it, and the count goes through the decoder. A bad byte moves the walk on by exactly one, so
 * the byte after it gets its own chance to start a character; only the check stops there instead.
 */
#include "base/utf8.h"

#include <cstdint>

namespace kestrum {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// The length of the valid sequence at `at`, or 0 when it is not one.
std::size_t validSequenceLength(std::string_view bytes, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[at + i]); };
    const auto continuation = [&](std::size_t i) { return at + i < bytes.size() && (byte(i) & 0xC0) == 0x80; };
    // Read without a bounds check, so `at` must be below the size; continuation() checks the bytes
    // after it.
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) return 1;
    // C0 and C1 could only start overlong forms and 80 to BF are continuation bytes, so none of
    // them matches a range here and they fall through to the final 0.
    if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (!continuation(1) || !continuation(2)) return 0;
        if (lead == 0xE0 && byte(1) < 0xA0) return 0;   // overlong
        if (lead == 0xED && byte(1) >= 0xA0) return 0;  // surrogate
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (!continuation(1) || !continuation(2) || !continuation(3)) return 0;
        if (lead == 0xF0 && byte(1) < 0x90) return 0;  // overlong
        if (lead == 0xF4 && byte(1) >= 0x90) return 0;  // past U+10FFFF
        return 4;
    }
    return 0;
}

}  // namespace

Utf8Character utf8CharacterAt(std::string_view bytes, std::size_t at) {
    const std::size_t length = validSequenceLength(bytes, at);
    if (length == 0) return {U'\uFFFD', 1};
    const auto lead = static_cast<std::uint8_t>(bytes[at]);
    // The mask drops the length marker from the lead byte. For E2 82 AC it is FF >> 4 = 0F, which
    // leaves 2; adding six bits from each later byte gives 82 and then 20AC (hex), the euro sign.
    char32_t point = length == 1 ? lead : lead & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) point = (point << 6) | (static_cast<std::uint8_t>(bytes[at + k]) & 0x3F);
    return {point, length};
}

std::string utf8Repaired(std::string_view bytes) {
    std::string text;
    // Only a starting size: a replaced byte becomes three, so the text can outgrow it.
    text.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t length = validSequenceLength(bytes, at);
        if (length == 0) {
            text += replacement;
            ++at;
        } else {
            text.append(bytes.substr(at, length));
            at += length;
        }
    }
    return text;
}

namespace {

// Characters that never start a perceived character of their own.
bool extendsPrevious(char32_t c) {
    return (c >= 0x0300 && c <= 0x036F) ||    // combining diacritical marks
           (c >= 0x0483 && c <= 0x0489) ||    // Cyrillic
           (c >= 0x0591 && c <= 0x05BD) ||    // Hebrew points
           (c >= 0x0610 && c <= 0x061A) || (c >= 0x064B && c <= 0x065F) || c == 0x0670 ||  // Arabic
           (c >= 0x0900 && c <= 0x0903) || (c >= 0x093A && c <= 0x094F) ||                 // Devanagari signs
           (c >= 0x0E31 && c <= 0x0E3A && c != 0x0E32 && c != 0x0E33) || (c >= 0x0E47 && c <= 0x0E4E) ||  // Thai
           (c >= 0x1160 && c <= 0x11FF) ||    // Hangul medial and final jamo
           (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
           c == 0x200C || c == 0x200D ||      // zero-width non-joiner and joiner
           (c >= 0x20D0 && c <= 0x20FF) ||    // combining marks for symbols
           (c >= 0x302A && c <= 0x302F) || c == 0x3099 || c == 0x309A ||
           (c >= 0xFE00 && c <= 0xFE0F) ||    // variation selectors
           (c >= 0xFE20 && c <= 0xFE2F) ||
           (c >= 0x1F3FB && c <= 0x1F3FF) ||  // emoji skin tones
           (c >= 0xE0020 && c <= 0xE007F) ||  // tags (subdivision flags)
           (c >= 0xE0100 && c <= 0xE01EF);    // variation selectors supplement
}

bool isRegionalIndicator(char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }

}  // namespace

std::size_t perceivedCharacterCount(std::string_view text) {
    std::size_t count = 0;
    char32_t previous = 0;
    bool pairedFlag = false;  // the previous regional indicator already completed a flag
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Character character = utf8CharacterAt(text, at);
        const char32_t c = character.point;
        at += character.length;
        // The first character counts even when it is a combining mark, since there is nothing
        // before it to join.
        bool joins = count > 0 && (extendsPrevious(c) || previous == 0x200D || (previous == U'\r' && c == U'\n'));
        // Indicators pair from the left: four in a row count as two flags, three as a flag and a
        // single character.
        if (count > 0 && isRegionalIndicator(c) && isRegionalIndicator(previous) && !pairedFlag) {
            joins = true;
            pairedFlag = true;
        } else if (isRegionalIndicator(c)) {
            // This one starts a new pair, so an indicator right after it may join.
            pairedFlag = false;
        }
        if (!joins) ++count;
        previous = c;
    }
    return count;
}

bool isValidUTF8(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t length = validSequenceLength(bytes, at);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

}  // namespace kestrum
