#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kestrum {

// The item location box ("iloc") of a HEIF file: where each item's data lies, as
// extents at offsets in the file (construction method 0), in the "idat" box (1), or
// in other items (2). Versions 0, 1 and 2; field sizes of 0, 4 and 8 bytes.
struct HeifItemLocations {
    struct Extent {
        std::uint64_t index = 0;  // with an index size above 0
        std::uint64_t offset = 0;
        std::uint64_t length = 0;  // 0: to the end of the file or of "idat"
    };
    struct Item {
        std::uint32_t id = 0;
        std::uint8_t constructionMethod = 0;
        std::uint16_t dataReferenceIndex = 0;  // 0: this file
        std::uint64_t baseOffset = 0;
        std::vector<Extent> extents;
    };

    std::uint8_t version = 0;
    std::uint32_t flags = 0;
    unsigned offsetSize = 0;
    unsigned lengthSize = 0;
    unsigned baseOffsetSize = 0;
    unsigned indexSize = 0;
    std::vector<Item> items;

    // From the box's payload (version and flags first). Throws MalformedData.
    static HeifItemLocations parse(std::span<const std::uint8_t> payload);
    // The whole box. The caller has checked that every value fits its field
    // (fitsFields).
    std::vector<std::uint8_t> box() const;
    // Whether every value fits the field sizes.
    bool fitsFields() const;
};

}  // namespace kestrum
