/*
 * Reads an item location box into plain structs and writes it back. The header's field sizes
 * decide how many bytes each base offset, index, offset and length takes, in both directions, so
 * an edited value or size must pass fitsFields before box is called; box casts and shifts without
 * checking. The version decides the width of ids and of the item count, and whether a construction
 * method is present.
 */
#include "conversion/metadata/heif_item_locations.h"

#include "conversion/metadata/byte_reader.h"
#include "conversion/metadata/byte_writer.h"
#include "conversion/metadata/isobmff_box.h"

namespace kestrum {

namespace {

bool validSize(unsigned size) { return size == 0 || size == 4 || size == 8; }

// The size test comes first because shifting a 64-bit value by 64 is undefined. With 4 bytes the
// value must be below 2^32; with 0 bytes only 0 fits, since 1 << 0 is 1.
bool fits(std::uint64_t value, unsigned size) { return size >= 8 || value < (std::uint64_t{1} << (8 * size)); }

}  // namespace

HeifItemLocations HeifItemLocations::parse(std::span<const std::uint8_t> payload) {
    ByteReader reader(payload);
    HeifItemLocations locations;
    const std::uint32_t versionAndFlags = reader.u32();
    locations.version = static_cast<std::uint8_t>(versionAndFlags >> 24);
    locations.flags = versionAndFlags & 0xFFFFFF;
    if (locations.version > 2) throw MalformedData("unknown iloc version");
    // Two sizes share each byte: 0x48 means 4-byte offsets and 8-byte lengths.
    const std::uint8_t sizes = reader.u8();
    const std::uint8_t more = reader.u8();
    locations.offsetSize = sizes >> 4;
    locations.lengthSize = sizes & 15;
    locations.baseOffsetSize = more >> 4;
    locations.indexSize = locations.version > 0 ? more & 15 : 0;
    if (!validSize(locations.offsetSize) || !validSize(locations.lengthSize) ||
        !validSize(locations.baseOffsetSize) || !validSize(locations.indexSize)) {
        throw MalformedData("bad iloc field size");
    }
    const std::uint32_t count = locations.version < 2 ? reader.u16() : reader.u32();
    // Nothing is reserved from the count. Each item reads at least 6 bytes, so a count too large
    // for the payload ends in MalformedData.
    for (std::uint32_t i = 0; i < count; ++i) {
        Item item;
        item.id = locations.version < 2 ? reader.u16() : reader.u32();
        if (locations.version > 0) item.constructionMethod = reader.u16() & 15;
        item.dataReferenceIndex = reader.u16();
        item.baseOffset = reader.unsignedOfSize(locations.baseOffsetSize);
        const std::uint16_t extents = reader.u16();
        for (std::uint16_t e = 0; e < extents; ++e) {
            Extent extent;
            if (locations.indexSize > 0) extent.index = reader.unsignedOfSize(locations.indexSize);
            extent.offset = reader.unsignedOfSize(locations.offsetSize);
            extent.length = reader.unsignedOfSize(locations.lengthSize);
            item.extents.push_back(extent);
        }
        locations.items.push_back(std::move(item));
    }
    return locations;
}

bool HeifItemLocations::fitsFields() const {
    for (const Item& item : items) {
        // The extent count is a 16-bit field in all three versions, unlike ids and the item count,
        // which widen to 32 bits in version 2.
        if (!fits(item.baseOffset, baseOffsetSize) || item.extents.size() > 0xFFFF) return false;
        if (version < 2 && item.id > 0xFFFF) return false;
        for (const Extent& extent : item.extents) {
            if (!fits(extent.index, indexSize) || !fits(extent.offset, offsetSize) || !fits(extent.length, lengthSize)) {
                return false;
            }
        }
    }
    return version == 2 || items.size() <= 0xFFFF;
}

std::vector<std::uint8_t> HeifItemLocations::box() const {
    ByteWriter payload;
    payload.u32(static_cast<std::uint32_t>(version) << 24 | flags);
    payload.u8(static_cast<std::uint8_t>(offsetSize << 4 | lengthSize));
    payload.u8(static_cast<std::uint8_t>(baseOffsetSize << 4 | (version > 0 ? indexSize : 0)));
    if (version < 2) payload.u16(static_cast<std::uint16_t>(items.size()));
    else payload.u32(static_cast<std::uint32_t>(items.size()));
    for (const Item& item : items) {
        if (version < 2) payload.u16(static_cast<std::uint16_t>(item.id));
        else payload.u32(item.id);
        if (version > 0) payload.u16(item.constructionMethod);
        payload.u16(item.dataReferenceIndex);
        payload.unsignedOfSize(item.baseOffset, baseOffsetSize);
        payload.u16(static_cast<std::uint16_t>(item.extents.size()));
        for (const Extent& extent : item.extents) {
            if (version > 0 && indexSize > 0) payload.unsignedOfSize(extent.index, indexSize);
            payload.unsignedOfSize(extent.offset, offsetSize);
            payload.unsignedOfSize(extent.length, lengthSize);
        }
    }
    // The header needs the payload's size, so the payload is finished first.
    std::vector<std::uint8_t> out = IsobmffBox::header("iloc", payload.size());
    out.insert(out.end(), payload.bytes().begin(), payload.bytes().end());
    return out;
}

}  // namespace kestrum
