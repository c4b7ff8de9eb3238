/*
 * Decodes box headers and writes new ones. children() calls at() for one box after another, each
 * starting where the last ended, so the boxes must fill the range exactly; offsets count from the
 * start of the file.
 */
#include "conversion/metadata/isobmff_box.h"

#include "conversion/metadata/byte_reader.h"
#include "conversion/metadata/byte_writer.h"

namespace kestrum {

IsobmffBox IsobmffBox::at(std::span<const std::uint8_t> file, std::uint64_t position, std::uint64_t end) {
    if (end > file.size() || position > end || end - position < 8) throw MalformedData("a box header cut short");
    IsobmffBox box;
    box.offset = position;
    ByteReader reader(file.subspan(0, end));
    reader.seek(position);
    std::uint64_t size = reader.u32();
    box.type = std::string(asText(reader.bytes(4)));
    box.headerSize = 8;
    if (size == 1) {
        size = reader.u64();
        box.largeSize = true;
        box.headerSize = 16;
    } else if (size == 0) {
        size = end - position;
        box.toEnd = true;
    }
    if (box.type == "uuid") box.headerSize += 16;
    // The lower bound keeps payloadSize() from wrapping and makes children() advance. Comparing
    // with the room left, not adding to position, keeps a huge 64-bit size from overflowing.
    if (size < box.headerSize || size > end - position) throw MalformedData("a box of impossible size");
    box.size = size;
    return box;
}

std::vector<IsobmffBox> IsobmffBox::children(std::span<const std::uint8_t> file, std::uint64_t begin,
                                             std::uint64_t end) {
    std::vector<IsobmffBox> boxes;
    std::uint64_t position = begin;
    while (position < end) {
        boxes.push_back(at(file, position, end));
        position = boxes.back().end();
    }
    return boxes;
}

std::vector<std::uint8_t> IsobmffBox::header(std::string_view type, std::uint64_t payloadSize) {
    ByteWriter out;
    // A payload of 4294967287 bytes is the largest for the short form; one byte more takes the
    // 16-byte header.
    if (payloadSize + 8 <= 0xFFFFFFFFull) {
        out.u32(static_cast<std::uint32_t>(payloadSize + 8));
        out.append(type);
    } else {
        out.u32(1);
        out.append(type);
        out.u64(payloadSize + 16);
    }
    return out.take();
}

}  // namespace kestrum
