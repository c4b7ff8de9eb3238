#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kestrum {

// zlib streams (a deflate stream with a header and an Adler-32 check), as PNG text
// chunks and HEIF items keep compressed metadata.
class ZlibStream {
public:
    // The inflated bytes; none when the stream is damaged, needs a preset
    // dictionary, fails its check, or would inflate past `maxSize` bytes.
    static std::optional<std::vector<std::uint8_t>> inflate(std::span<const std::uint8_t> stream,
                                                            std::size_t maxSize);
    // A valid stream of stored (uncompressed) blocks: written metadata stays small,
    // and every reader can inflate it.
    static std::vector<std::uint8_t> stored(std::span<const std::uint8_t> bytes);

    static std::uint32_t adler32(std::span<const std::uint8_t> bytes);

    ZlibStream() = delete;
};

}  // namespace kestrum
