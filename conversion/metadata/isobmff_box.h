#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kestrum {

// One box of an ISO base media file (HEIF, AVIF): its type and where its header and
// payload lie in the file. A size of 0 runs to the end of the enclosing box; a size
// of 1 is followed by a 64-bit size.
struct IsobmffBox {
    std::string type;  // four characters
    std::uint64_t offset = 0;
    std::uint64_t headerSize = 0;  // 8, 16 with a 64-bit size, 16 more for "uuid"
    std::uint64_t size = 0;        // header and payload
    bool toEnd = false;            // stored with size 0
    bool largeSize = false;        // stored with size 1 and a 64-bit size

    std::uint64_t payload() const { return offset + headerSize; }
    std::uint64_t end() const { return offset + size; }
    std::uint64_t payloadSize() const { return size - headerSize; }

    // The box at `position`, which must end by `end`. Throws MalformedData.
    static IsobmffBox at(std::span<const std::uint8_t> file, std::uint64_t position, std::uint64_t end);

    // The boxes that fill [begin, end) of `file`. Throws MalformedData when a box
    // is shorter than its header or runs past `end`.
    static std::vector<IsobmffBox> children(std::span<const std::uint8_t> file, std::uint64_t begin,
                                            std::uint64_t end);

    // A box header for `payloadSize` bytes of payload: 32-bit size unless it does not fit.
    static std::vector<std::uint8_t> header(std::string_view type, std::uint64_t payloadSize);
};

}  // namespace kestrum
