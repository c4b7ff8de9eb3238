/*
 * Turns unsigned integers into 1 to 8 bytes in either order: 0x1234 in 2 bytes is 12 34
 * big-endian, 34 12 little-endian, and size 0 appends nothing.
 */
#include "conversion/metadata/byte_writer.h"

namespace kestrum {

void ByteWriter::unsignedOfSize(std::uint64_t value, unsigned size) {
    for (unsigned i = 0; i < size; ++i) {
        const unsigned shift = order_ == ByteOrder::bigEndian ? 8 * (size - 1 - i) : 8 * i;
        bytes_.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

std::vector<std::uint8_t> ByteWriter::encoded(std::uint64_t value, unsigned size, ByteOrder order) {
    ByteWriter writer(order);
    writer.unsignedOfSize(value, size);
    return writer.take();
}

}  // namespace kestrum
