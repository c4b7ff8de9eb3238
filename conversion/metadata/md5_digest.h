#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace kestrum {

// MD5, for the digests that metadata formats keep of their own parts (the GUID of
// a JPEG's extended XMP, the IPTC digest of Photoshop resources). Not for security.
std::array<std::uint8_t, 16> md5Digest(std::span<const std::uint8_t> bytes);
// The digest as 32 upper-case hexadecimal digits.
std::string md5Hex(std::span<const std::uint8_t> bytes);

}  // namespace kestrum
