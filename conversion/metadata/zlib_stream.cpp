/*
 * Unpacks zlib streams within a size limit and writes zlib streams that hold their data
 * uncompressed. Inflater reads the deflate blocks bit by bit; its three block readers share the
 * input position, the bit buffer and the output, which also serves as the window for
 * back-references. Errors inside it are thrown as MalformedData, and inflate turns them into an
 * empty result. The Adler-32 of the output is checked last, so no bytes are returned from a stream
 * that fails it.
 */
#include "conversion/metadata/zlib_stream.h"

#include <algorithm>
#include <array>

#include "conversion/metadata/byte_reader.h"
#include "conversion/metadata/byte_writer.h"

namespace kestrum {

namespace {

// A canonical Huffman code: how many codes of each length, and the symbols in
// code order.
struct Huffman {
    // Indexed by code length 1 to 15; entry 0 counts the symbols that have no code.
    std::array<short, 16> count{};
    std::vector<short> symbol;
};

// Builds the code from the code lengths. 0: complete; > 0: incomplete; < 0:
// over-subscribed (not a code).
int construct(Huffman& code, const short* lengths, int n) {
    code.count.fill(0);
    code.symbol.assign(static_cast<std::size_t>(n), 0);
    for (int symbol = 0; symbol < n; ++symbol) code.count[static_cast<std::size_t>(lengths[symbol])]++;
    // With no codes at all the table passes as complete, but decode finds no match in it and
    // throws. That suits a block that has no back-references.
    if (code.count[0] == n) return 0;
    // `left` is the number of codes still free at each length: it doubles per added bit and drops
    // by the codes used. Lengths {1, 2, 2} go 2-1=1, then 2-2=0, so the code is complete.
    int left = 1;
    for (int length = 1; length < 16; ++length) {
        left <<= 1;
        left -= code.count[static_cast<std::size_t>(length)];
        if (left < 0) return left;
    }
    // offsets[n] is where the symbols of length n start. The loop stops at 14 because it writes
    // entry length + 1 of a 16-entry array.
    std::array<short, 16> offsets{};
    for (int length = 1; length < 15; ++length) {
        offsets[static_cast<std::size_t>(length + 1)] =
            static_cast<short>(offsets[static_cast<std::size_t>(length)] + code.count[static_cast<std::size_t>(length)]);
    }
    for (int symbol = 0; symbol < n; ++symbol) {
        if (lengths[symbol] != 0) {
            code.symbol[static_cast<std::size_t>(offsets[static_cast<std::size_t>(lengths[symbol])]++)] =
                static_cast<short>(symbol);
        }
    }
    return left;
}

// Indexed by length symbol minus 257. Symbol 266 is entry 9: base 13 with one extra bit, so a
// length of 13 or 14.
constexpr std::array<short, 29> kLengthBase{3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                            31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<short, 29> kLengthExtra{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                             2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Indexed by distance symbol. Symbol 4 has base 5 and one extra bit, so a distance of 5 or 6.
constexpr std::array<short, 30> kDistanceBase{1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                              33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                              1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<short, 30> kDistanceExtra{0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                               6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

class Inflater {
public:
    Inflater(std::span<const std::uint8_t> input, std::size_t position, std::size_t maxSize)
        : input_(input), position_(position), maxSize_(maxSize) {}

    std::vector<std::uint8_t> run() {
        bool last = false;
        while (!last) {
            last = bits(1) == 1;
            switch (bits(2)) {
                case 0: stored(); break;
                case 1: fixed(); break;
                case 2: dynamic(); break;
                default: throw MalformedData("bad block type");
            }
        }
        // Moves the output away, so run can be called once per Inflater.
        return std::move(output_);
    }
    // The first byte after the deflate stream (the remaining bits of the last byte
    // read belong to it).
    std::size_t position() const { return position_; }

private:
    // Takes bits from the low end of each byte. For byte 5 (binary 101), bits(1) gives 1 and
    // bits(2) then gives 2. Fewer than 8 bits remain in buffer_ after a call, and a need of 0
    // returns 0 without reading.
    int bits(int need) {
        std::uint32_t value = buffer_;
        while (count_ < need) {
            if (position_ >= input_.size()) throw MalformedData("deflate stream ends early");
            value |= static_cast<std::uint32_t>(input_[position_++]) << count_;
            count_ += 8;
        }
        buffer_ = value >> need;
        count_ -= need;
        return static_cast<int>(value & ((1u << need) - 1));
    }

    void put(std::uint8_t byte) {
        // Literals, copies and stored bytes pass through here, so maxSize_ bounds the output
        // however far a small input would expand.
        if (output_.size() >= maxSize_) throw MalformedData("inflates past the limit");
        output_.push_back(byte);
    }

    void stored() {
        // Stored data starts on a byte boundary. At most 7 bits are buffered, all from the byte
        // before position_, so dropping them is enough to align.
        buffer_ = 0;
        count_ = 0;
        if (!fitsWithin(position_, 4, input_.size())) throw MalformedData("stored block header cut");
        const unsigned length = input_[position_] | (input_[position_ + 1] << 8);
        const unsigned check = input_[position_ + 2] | (input_[position_ + 3] << 8);
        position_ += 4;
        // The second field must be the ones' complement of the first: length 5 goes with 0xFFFA.
        if (length != (~check & 0xFFFFu)) throw MalformedData("stored block length check");
        if (!fitsWithin(position_, length, input_.size())) throw MalformedData("stored block cut");
        for (unsigned i = 0; i < length; ++i) put(input_[position_ + i]);
        position_ += length;
    }

    // Huffman codes arrive with their highest bit first, so the value grows one bit at a time.
    // `first` is the first code of the current length and `index` its place in `symbol`. With
    // lengths {2, 1, 2}, bits 1, 1 miss at length 1; at length 2 value is 3, first 2 and index 1,
    // giving symbol[2], which is 2.
    int decode(const Huffman& code) {
        int value = 0, first = 0, index = 0;
        for (int length = 1; length < 16; ++length) {
            value |= bits(1);
            const int count = code.count[static_cast<std::size_t>(length)];
            if (value - count < first) return code.symbol[static_cast<std::size_t>(index + (value - first))];
            index += count;
            first += count;
            first <<= 1;
            value <<= 1;
        }
        throw MalformedData("no such code");
    }

    void codes(const Huffman& lengths, const Huffman& distances) {
        for (;;) {
            int symbol = decode(lengths);
            if (symbol < 256) {
                put(static_cast<std::uint8_t>(symbol));
                continue;
            }
            if (symbol == 256) return;
            symbol -= 257;
            // The fixed code also assigns codes to symbols 286 and 287, which have no entry in the
            // length tables.
            if (symbol >= 29) throw MalformedData("bad length symbol");
            const int length = kLengthBase[static_cast<std::size_t>(symbol)] +
                               bits(kLengthExtra[static_cast<std::size_t>(symbol)]);
            const int distanceSymbol = decode(distances);
            if (distanceSymbol >= 30) throw MalformedData("bad distance symbol");
            const std::size_t distance =
                static_cast<std::size_t>(kDistanceBase[static_cast<std::size_t>(distanceSymbol)] +
                                         bits(kDistanceExtra[static_cast<std::size_t>(distanceSymbol)]));
            if (distance > output_.size()) throw MalformedData("distance too far back");
            // Copies byte by byte because source and target may overlap: distance 1 and length 4
            // repeat the last byte four times. The index is recomputed each time since the output
            // grows with every put.
            for (int i = 0; i < length; ++i) put(output_[output_.size() - distance]);
        }
    }

    void fixed() {
        short lengths[288 + 30];
        std::fill(lengths, lengths + 144, 8);
        std::fill(lengths + 144, lengths + 256, 9);
        std::fill(lengths + 256, lengths + 280, 7);
        std::fill(lengths + 280, lengths + 288, 8);
        std::fill(lengths + 288, lengths + 318, 5);
        Huffman literal, distance;
        construct(literal, lengths, 288);
        // 30 codes of 5 bits leave two patterns unused, so construct reports an incomplete code.
        // The result is not needed, because decode throws on those two.
        construct(distance, lengths + 288, 30);
        codes(literal, distance);
    }

    void dynamic() {
        static constexpr std::array<int, 19> kOrder{16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        const int literals = bits(5) + 257;
        const int distances = bits(5) + 1;
        const int codeLengths = bits(4) + 4;
        if (literals > 286 || distances > 30) throw MalformedData("bad code counts");
        short lengths[286 + 30] = {};
        // Code lengths come in the sequence of kOrder; those not sent keep the zero from the
        // initializer, meaning no code. The array is reused below, which works because construct
        // has by then copied what it needs.
        for (int i = 0; i < codeLengths; ++i) lengths[kOrder[static_cast<std::size_t>(i)]] = static_cast<short>(bits(3));
        Huffman lengthCode;
        if (construct(lengthCode, lengths, 19) != 0) throw MalformedData("incomplete code-length code");
        int index = 0;
        // Literal and distance lengths form one sequence, so a repeat may run across the border
        // between them.
        while (index < literals + distances) {
            int symbol = decode(lengthCode);
            if (symbol < 16) {
                lengths[index++] = static_cast<short>(symbol);
                continue;
            }
            short repeated = 0;
            int times = 0;
            // Symbol 16 repeats the previous length 3 to 6 times, 17 writes 3 to 10 zeros and 18
            // writes 11 to 138.
            if (symbol == 16) {
                if (index == 0) throw MalformedData("repeat with nothing before");
                repeated = lengths[index - 1];
                times = 3 + bits(2);
            } else if (symbol == 17) {
                times = 3 + bits(3);
            } else {
                times = 11 + bits(7);
            }
            // Checked before writing, which keeps the repeats inside the array.
            if (index + times > literals + distances) throw MalformedData("too many lengths");
            while (times-- > 0) lengths[index++] = repeated;
        }
        // Symbol 256 is the only regular way out of codes, so a block without it could not end.
        if (lengths[256] == 0) throw MalformedData("no end-of-block code");
        Huffman literal, distance;
        int error = construct(literal, lengths, literals);
        // An incomplete code is accepted only when exactly one symbol has a code, as in a block
        // that uses a single distance.
        if (error < 0 || (error > 0 && literals - literal.count[0] != 1)) throw MalformedData("bad literal code");
        error = construct(distance, lengths + literals, distances);
        if (error < 0 || (error > 0 && distances - distance.count[0] != 1)) throw MalformedData("bad distance code");
        codes(literal, distance);
    }

    std::span<const std::uint8_t> input_;
    std::size_t position_;
    std::size_t maxSize_;
    std::uint32_t buffer_ = 0;
    int count_ = 0;
    std::vector<std::uint8_t> output_;
};

}  // namespace

std::optional<std::vector<std::uint8_t>> ZlibStream::inflate(std::span<const std::uint8_t> stream,
                                                             std::size_t maxSize) {
    if (stream.size() < 2) return std::nullopt;
    const unsigned method = stream[0], flags = stream[1];
    // The header must name deflate with a window of at most 32 KB, be a multiple of 31 as a
    // big-endian number, and ask for no preset dictionary. The bytes 0x78 0x01 make 30721, which
    // is 31 * 991.
    if ((method & 0x0F) != 8 || (method >> 4) > 7 || (method * 256 + flags) % 31 != 0 || (flags & 0x20) != 0) {
        return std::nullopt;
    }
    try {
        Inflater inflater(stream, 2, maxSize);
        std::vector<std::uint8_t> bytes = inflater.run();
        const std::size_t at = inflater.position();
        // The checksum follows the last deflate byte directly. Bytes after it are ignored.
        if (!fitsWithin(at, 4, stream.size()) ||
            ByteReader::u32At(stream, at, ByteOrder::bigEndian) != adler32(bytes)) {
            return std::nullopt;
        }
        return bytes;
    } catch (const MalformedData&) {
        return std::nullopt;
    }
}

std::vector<std::uint8_t> ZlibStream::stored(std::span<const std::uint8_t> bytes) {
    ByteWriter out;
    out.u8(0x78);
    out.u8(0x01);
    std::size_t at = 0;
    // A stored block's length has 16 bits, so 70000 bytes become blocks of 65535 and 4465. The
    // loop runs at least once, so empty input still gets the final block a reader needs.
    do {
        const std::size_t length = std::min<std::size_t>(bytes.size() - at, 0xFFFF);
        const bool last = at + length == bytes.size();
        // Block type 0 and the unused bits are zero, so the whole byte is just the last-block
        // flag.
        out.u8(last ? 1 : 0);
        out.u8(static_cast<std::uint8_t>(length));
        out.u8(static_cast<std::uint8_t>(length >> 8));
        out.u8(static_cast<std::uint8_t>(~length));
        out.u8(static_cast<std::uint8_t>(~length >> 8));
        out.append(bytes.subspan(at, length));
        at += length;
    } while (at < bytes.size());
    out.u32(adler32(bytes));
    return out.take();
}

// Reducing at each step keeps both sums below 65521, so they cannot overflow and each fits its
// 16-bit half. Empty input gives 1; the single byte 97 makes both sums 98, giving 0x00620062.
std::uint32_t ZlibStream::adler32(std::span<const std::uint8_t> bytes) {
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t byte : bytes) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

}  // namespace kestrum
