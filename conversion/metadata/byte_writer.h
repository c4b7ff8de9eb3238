#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "conversion/metadata/byte_reader.h"

namespace kestrum {

// Builds a run of bytes: integers in one byte order, byte runs and texts.
class ByteWriter {
public:
    explicit ByteWriter(ByteOrder order = ByteOrder::bigEndian) : order_(order) {}

    void u8(std::uint8_t value) { bytes_.push_back(value); }
    void u16(std::uint16_t value) { unsignedOfSize(value, 2); }
    void u32(std::uint32_t value) { unsignedOfSize(value, 4); }
    void u64(std::uint64_t value) { unsignedOfSize(value, 8); }
    // `value` in 0, 1, 2, 4 or 8 bytes; the caller has checked that it fits.
    void unsignedOfSize(std::uint64_t value, unsigned size);
    void append(std::span<const std::uint8_t> run) { bytes_.insert(bytes_.end(), run.begin(), run.end()); }
    void append(std::string_view text) { append(asBytes(text)); }

    std::size_t size() const { return bytes_.size(); }
    std::vector<std::uint8_t>& bytes() { return bytes_; }
    std::vector<std::uint8_t> take() { return std::move(bytes_); }

    // One integer in `size` bytes, as a run.
    static std::vector<std::uint8_t> encoded(std::uint64_t value, unsigned size, ByteOrder order);

private:
    ByteOrder order_;
    std::vector<std::uint8_t> bytes_;
};

}  // namespace kestrum
