#pragma once

#include <cstdint>
#include <span>

namespace kestrum {

// The CRC-32 of zlib and PNG (polynomial 0xEDB88320, reflected).
std::uint32_t crc32(std::span<const std::uint8_t> bytes);

}  // namespace kestrum
