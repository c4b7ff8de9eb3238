/*
 * Reads integers, byte runs and text from a span in a chosen byte order, moving a position
 * forward. Each move is checked against the end first, and a failed one throws MalformedData with
 * the position unchanged.
 */
#include "conversion/metadata/byte_reader.h"

namespace kestrum {

void ByteReader::seek(std::uint64_t position) {
    // The position just past the last byte is allowed; a read of one or more bytes from there
    // throws.
    if (position > bytes_.size()) throw MalformedData("position past the end");
    position_ = static_cast<std::size_t>(position);
}

void ByteReader::skip(std::uint64_t count) {
    if (!fitsWithin(position_, count, bytes_.size())) throw MalformedData("skip past the end");
    position_ += static_cast<std::size_t>(count);
}

std::uint64_t ByteReader::unsignedOf(unsigned size) {
    if (!fitsWithin(position_, size, bytes_.size())) throw MalformedData("read past the end");
    std::uint64_t value = 0;
    for (unsigned i = 0; i < size; ++i) {
        const std::uint64_t byte = bytes_[position_ + i];
        // The bytes 01 02 give 1 << 8 | 2 = 258 in big-endian order and 2 << 8 | 1 = 513 in
        // little-endian order.
        value |= order_ == ByteOrder::bigEndian ? byte << (8 * (size - 1 - i)) : byte << (8 * i);
    }
    position_ += size;
    return value;
}

std::uint8_t ByteReader::u8() { return static_cast<std::uint8_t>(unsignedOf(1)); }
std::uint16_t ByteReader::u16() { return static_cast<std::uint16_t>(unsignedOf(2)); }
std::uint32_t ByteReader::u32() { return static_cast<std::uint32_t>(unsignedOf(4)); }
std::uint64_t ByteReader::u64() { return unsignedOf(8); }

std::uint64_t ByteReader::unsignedOfSize(unsigned size) {
    // Size 0 is valid: it reads nothing, leaves the position and yields 0.
    if (size != 0 && size != 1 && size != 2 && size != 4 && size != 8) throw MalformedData("bad field size");
    return unsignedOf(size);
}

std::span<const std::uint8_t> ByteReader::bytes(std::uint64_t count) {
    if (!fitsWithin(position_, count, bytes_.size())) throw MalformedData("run past the end");
    // A view into the input, not a copy, so it must not outlive the bytes being read.
    const auto run = bytes_.subspan(position_, static_cast<std::size_t>(count));
    position_ += static_cast<std::size_t>(count);
    return run;
}

std::string_view ByteReader::nulTerminated() {
    const std::string_view rest = asText(bytes_.subspan(position_));
    const auto nul = rest.find('\0');
    if (nul == std::string_view::npos) throw MalformedData("text without its end");
    // Steps over the NUL, which the returned text leaves out: "ab" with its NUL returns two
    // characters and advances three.
    position_ += nul + 1;
    return rest.substr(0, nul);
}

// Uses a reader of its own, so a lookup by offset disturbs no other reader's position, and an
// offset too near the end throws.
std::uint16_t ByteReader::u16At(std::span<const std::uint8_t> bytes, std::uint64_t offset, ByteOrder order) {
    ByteReader reader(bytes, order);
    reader.seek(offset);
    return reader.u16();
}

std::uint32_t ByteReader::u32At(std::span<const std::uint8_t> bytes, std::uint64_t offset, ByteOrder order) {
    ByteReader reader(bytes, order);
    reader.seek(offset);
    return reader.u32();
}

}  // namespace kestrum
