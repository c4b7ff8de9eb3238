/*
 * Converts bytes to text and back, three bytes to four characters, through a 24-bit group. The
 * alphabet's order is written twice, as a table for encoding and as ranges in valueOf, so both
 * must change together. Empty input gives empty output either way, and decoding never returns a
 * partial result.
 */
#include "base/base64.h"

#include <algorithm>
#include <cstdint>

namespace kestrum {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int valueOf(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string base64Encoded(std::string_view bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        const std::size_t count = std::min<std::size_t>(3, bytes.size() - at);
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            // Without the unsigned cast, a byte from 0x80 up could sign-extend and overwrite the
            // earlier bytes' bits.
            group = (group << 8) | (k < count ? static_cast<std::uint8_t>(bytes[at + k]) : 0);
        }
        // A group of n bytes fills n + 1 characters: "A" is 0x410000, giving "QQ" and then "==".
        for (std::size_t k = 0; k < 4; ++k) {
            text += k <= count ? kAlphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
        }
    }
    return text;
}

std::optional<std::string> base64Decoded(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t at = 0; at < text.size(); at += 4) {
        const bool last = at + 4 == text.size();
        std::size_t padding = 0;
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[at + k];
            int value = 0;
            if (c == '=' && last && k >= 2) {
                ++padding;
            } else {
                // A "=" before a character, or anywhere but the end, is not padding.
                value = valueOf(c);
                if (value < 0 || padding > 0) return std::nullopt;
            }
            // Padding shifts in six zero bits, so "QQ==" gives 0x410000 and one byte, while "QR=="
            // gives 0x411000 and is refused.
            group = (group << 6) | static_cast<std::uint32_t>(value);
        }
        // Bits below the last byte must be zero: one encoding per byte string.
        if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0)) return std::nullopt;
        for (std::size_t k = 0; k < 3 - padding; ++k) bytes += static_cast<char>((group >> (16 - 8 * k)) & 0xFF);
    }
    return bytes;
}

}  // namespace kestrum
