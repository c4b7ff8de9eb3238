#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kestrum {

// A metadata structure that does not hold together: a length past its end, a loop,
// a count that cannot be. The readers of metadata blocks throw it and catch it at the
// block's edge; it never reaches their callers.
class MalformedData : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class ByteOrder { bigEndian, littleEndian };

// Whether `length` bytes at `offset` lie within `size` bytes (no overflow).
constexpr bool fitsWithin(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
    return offset <= size && length <= size - offset;
}

// Reads integers, strings and byte runs from a span at a moving position; every
// read past the end throws MalformedData.
class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> bytes, ByteOrder order = ByteOrder::bigEndian)
        : bytes_(bytes), order_(order) {}

    std::size_t position() const { return position_; }
    std::size_t size() const { return bytes_.size(); }
    std::size_t remaining() const { return bytes_.size() - position_; }
    bool atEnd() const { return position_ == bytes_.size(); }
    void setOrder(ByteOrder order) { order_ = order; }

    void seek(std::uint64_t position);
    void skip(std::uint64_t count);

    std::uint8_t u8();
    std::uint16_t u16();
    std::uint32_t u32();
    std::uint64_t u64();
    // An unsigned integer of 0, 1, 2, 4 or 8 bytes (0 bytes reads as 0).
    std::uint64_t unsignedOfSize(unsigned size);
    std::span<const std::uint8_t> bytes(std::uint64_t count);
    // Up to a NUL, which is consumed; a missing NUL is malformed.
    std::string_view nulTerminated();

    // One integer at an offset, without a reader.
    static std::uint16_t u16At(std::span<const std::uint8_t> bytes, std::uint64_t offset, ByteOrder order);
    static std::uint32_t u32At(std::span<const std::uint8_t> bytes, std::uint64_t offset, ByteOrder order);

private:
    std::uint64_t unsignedOf(unsigned size);

    std::span<const std::uint8_t> bytes_;
    ByteOrder order_;
    std::size_t position_ = 0;
};

// The bytes as text, for signatures and packets.
inline std::string_view asText(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
inline std::span<const std::uint8_t> asBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
inline bool startsWith(std::span<const std::uint8_t> bytes, std::string_view prefix) {
    return asText(bytes).substr(0, prefix.size()) == prefix;
}

}  // namespace kestrum
