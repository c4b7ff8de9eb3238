#pragma once

#include <cstdint>
#include <string>

namespace kestrum::testing {

// Numbers as the bytes of a file format: big-endian (PNG, ISO boxes, JPEG) or
// little-endian (RIFF, Intel TIFF).
inline std::string be16(std::uint32_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
inline std::string be32(std::uint32_t v) { return be16(v >> 16) + be16(v); }
inline std::string le16(std::uint32_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
inline std::string le32(std::uint32_t v) { return le16(v) + le16(v >> 16); }

}  // namespace kestrum::testing
