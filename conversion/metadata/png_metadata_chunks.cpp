/*
 * Splits a PNG into chunks, finds the ones that hold metadata and builds the edits that take
 * location out of them. A text chunk goes through stages: parseText separates keyword, header and
 * inflated text, meaningOf decides what the text stands for and decodes a raw profile, and the
 * payload helpers pass the bytes to the TIFF, XMP, IPTC or Photoshop code. Reading and stripping
 * share the first two stages, so both judge a text chunk alike. Edits replace or remove whole
 * chunks, and a replaced chunk gets a fresh length and CRC.
 */
#include "conversion/metadata/png_metadata_chunks.h"

#include <algorithm>
#include <optional>
#include <string>

#include "conversion/metadata/byte_reader.h"
#include "conversion/metadata/byte_writer.h"
#include "conversion/metadata/crc32.h"
#include "conversion/metadata/iptc_datasets.h"
#include "conversion/metadata/location_key.h"
#include "conversion/metadata/metadata_rewrite_error.h"
#include "conversion/metadata/photoshop_resources.h"
#include "conversion/metadata/tiff_structure.h"
#include "conversion/metadata/xmp_packet.h"
#include "conversion/metadata/zlib_stream.h"

namespace kestrum {

namespace {

constexpr std::string_view kSignature{"\x89PNG\r\n\x1A\n", 8};
// The explicit length keeps the trailing NULs as part of the literal.
constexpr std::string_view kExifHeader{"Exif\0\0", 6};
constexpr std::string_view kXmpKeyword{"XML:com.adobe.xmp"};
constexpr std::string_view kRawProfile{"Raw profile type "};
constexpr std::string_view kXmpApp1{"http://ns.adobe.com/xap/1.0/\0", 29};
// Metadata is small; a text chunk that inflates past this is not metadata to keep.
constexpr std::size_t kMaxInflated = 64u << 20;

struct Chunk {
    std::size_t begin;  // the length field
    std::size_t data;
    std::size_t size;   // of the data
    std::string type;
    // Past the 4-byte CRC: a chunk at 8 with 13 data bytes has its data at 16 and ends at 33.
    std::size_t end() const { return data + size + 4; }
};

// At most one of brokenAt and tail is set, since either ends the walk.
struct Layout {
    std::vector<Chunk> chunks;
    std::optional<std::size_t> brokenAt;  // a chunk that runs past the end
    std::optional<std::size_t> tail;      // bytes after IEND
};

Layout parseLayout(std::span<const std::uint8_t> png) {
    if (!startsWith(png, kSignature)) throw MalformedData("not a PNG");
    Layout layout;
    std::size_t position = kSignature.size();
    while (position < png.size()) {
        if (!fitsWithin(position, 8, png.size())) {
            layout.brokenAt = position;
            break;
        }
        const std::uint32_t size = ByteReader::u32At(png, position, ByteOrder::bigEndian);
        // PNG limits a chunk length to 2^31 - 1. The extra 4 is the CRC, added in 64 bits so that
        // the sum cannot wrap.
        if (size > 0x7FFFFFFFu || !fitsWithin(position + 8, std::uint64_t{size} + 4, png.size())) {
            layout.brokenAt = position;
            break;
        }
        Chunk chunk{position, position + 8, size, std::string(asText(png.subspan(position + 4, 4)))};
        position = chunk.end();
        layout.chunks.push_back(chunk);
        // IEND closes the image, so the walk stops there even if more bytes follow.
        if (chunk.type == "IEND") {
            if (position < png.size()) layout.tail = position;
            break;
        }
    }
    return layout;
}

// A text chunk taken apart.
struct Text {
    std::string keyword;
    std::vector<std::uint8_t> header;  // everything between the keyword's NUL and the text
    bool compressed = false;
    std::optional<std::vector<std::uint8_t>> text;  // none when it cannot be inflated
};

// None means the header cannot be read or names an unknown compression method. Text that does not
// inflate can still give a result, with its keyword set and its text member unset, so callers have
// to test both.
std::optional<Text> parseText(const Chunk& chunk, std::span<const std::uint8_t> data) {
    try {
        ByteReader reader(data);
        Text text;
        text.keyword = std::string(reader.nulTerminated());
        // The header runs from here to the start of the text: nothing for tEXt, one method byte
        // for zTXt, and flag, method, language and translated keyword for iTXt. It is kept raw so
        // that a rewrite can copy it.
        const std::size_t headerBegin = reader.position();
        if (chunk.type == "zTXt") {
            if (reader.u8() != 0) return std::nullopt;
            text.compressed = true;
        } else if (chunk.type == "iTXt") {
            const std::uint8_t flag = reader.u8();
            const std::uint8_t method = reader.u8();
            // The method byte matters only when the flag says compressed, so flag 0 with any
            // method is accepted.
            if (flag > 1 || (flag == 1 && method != 0)) return std::nullopt;
            text.compressed = flag == 1;
            reader.nulTerminated();  // language
            reader.nulTerminated();  // translated keyword
        }
        const auto header = data.subspan(headerBegin, reader.position() - headerBegin);
        text.header.assign(header.begin(), header.end());
        const auto body = data.subspan(reader.position());
        if (text.compressed) text.text = ZlibStream::inflate(body, kMaxInflated);
        else text.text = std::vector<std::uint8_t>(body.begin(), body.end());
        return text;
    } catch (const MalformedData&) {
        return std::nullopt;
    }
}

bool isTextChunk(const Chunk& chunk) { return chunk.type == "tEXt" || chunk.type == "zTXt" || chunk.type == "iTXt"; }

// A raw profile: "\n<name>\n<spaces><length>\n" then the bytes in hexadecimal.
std::optional<std::vector<std::uint8_t>> decodeRawProfile(std::string_view text) {
    // Returns none when the layout, the length or a digit is wrong, and ignores whatever follows
    // the last wanted byte.
    std::size_t at = 0;
    while (at < text.size() && text[at] == '\n') ++at;
    const auto nameEnd = text.find('\n', at);
    if (nameEnd == std::string_view::npos) return std::nullopt;
    at = nameEnd + 1;
    while (at < text.size() && text[at] == ' ') ++at;
    // At most 10 digits are taken, so the number cannot overflow 64 bits.
    std::uint64_t length = 0;
    const std::size_t digits = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - digits < 10) length = length * 10 + (text[at++] - '0');
    // Each byte takes two hexadecimal digits, so 100 characters cannot hold more than 50 bytes.
    // Checking this before the reserve below keeps a false length from asking for huge memory.
    if (at == digits || length > text.size() / 2) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(length);
    // Holds the first digit of a pair, -1 between pairs: for "4d" it becomes 4, then 4 << 4 | 13
    // gives 0x4D.
    int high = -1;
    for (; at < text.size() && bytes.size() < length; ++at) {
        const char c = text[at];
        int value = -1;
        if (c >= '0' && c <= '9') value = c - '0';
        else if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
        else if (c == '\n' || c == '\r' || c == ' ') continue;
        else return std::nullopt;
        if (high < 0) {
            high = value;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(high << 4 | value));
            high = -1;
        }
    }
    if (bytes.size() != length) return std::nullopt;
    return bytes;
}

// Writes what decodeRawProfile reads back, with the length right-aligned in 8 columns (120 becomes
// five spaces and "120") and 36 bytes, or 72 digits, to a line.
std::string encodeRawProfile(std::string_view name, std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string length = std::to_string(bytes.size());
    std::string text = "\n" + std::string(name) + "\n" + std::string(length.size() < 8 ? 8 - length.size() : 0, ' ') + length;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // True for i = 0 as well, which supplies the line break after the length.
        if (i % 36 == 0) text += '\n';
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text + "\n";
}

enum class Payload { exif, xmp, iptc, photoshop, none };

// What a raw profile's bytes are, and where the payload starts.
std::pair<Payload, std::size_t> rawProfileKind(std::string_view name, std::span<const std::uint8_t> bytes) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
    if (lower == "exif" || lower == "app1") {
        // An app1 or exif profile may hold a whole JPEG APP1 payload, whose prefix tells XMP from
        // Exif. The returned offset skips that prefix, since TIFF offsets count from the TIFF
        // header.
        if (startsWith(bytes, kXmpApp1)) return {Payload::xmp, kXmpApp1.size()};
        return {Payload::exif, startsWith(bytes, kExifHeader) ? kExifHeader.size() : 0};
    }
    if (lower == "xmp") return {Payload::xmp, 0};
    // An iptc profile may wrap its datasets in Photoshop resources; the 8BIM signature gives that
    // away.
    if (lower == "iptc") return {startsWith(bytes, "8BIM") ? Payload::photoshop : Payload::iptc, 0};
    if (lower == "8bim") return {Payload::photoshop, 0};
    return {Payload::none, 0};
}

// Offsets in the result count from the payload; the caller replaces them with the chunk's
// position, as decoded bytes have no place in the file.
std::vector<MetadataBlock> payloadBlocks(Payload kind, std::span<const std::uint8_t> bytes) {
    switch (kind) {
        case Payload::exif: return TiffStructure::read(bytes);
        case Payload::xmp: {
            const auto summary = XmpPacket::read(asText(bytes));
            return {MetadataBlock{MetadataBlockKind::xmp, 0, bytes.size(), summary && summary->carriesLocation, summary.has_value()}};
        }
        case Payload::iptc: {
            const auto location = IptcDatasets::carriesLocation(bytes);
            return {MetadataBlock{MetadataBlockKind::iptc, 0, bytes.size(), location.value_or(false), location.has_value()}};
        }
        case Payload::photoshop: return PhotoshopResources::read(bytes);
        case Payload::none: break;
    }
    return {};
}

// The payload without location; none when it cannot be parsed.
std::optional<std::vector<std::uint8_t>> payloadWithoutLocation(Payload kind, std::span<const std::uint8_t> bytes) {
    switch (kind) {
        case Payload::exif:
            try {
                return TiffStructure::stripLocation(bytes).appliedTo(bytes);
            } catch (const MetadataRewriteError&) {
                return std::nullopt;
            }
        case Payload::xmp: {
            const auto packet = XmpPacket::withoutLocation(asText(bytes));
            if (!packet) return std::nullopt;
            return std::vector<std::uint8_t>(packet->begin(), packet->end());
        }
        case Payload::iptc: return IptcDatasets::withoutLocation(bytes);
        case Payload::photoshop: return PhotoshopResources::withoutLocation(bytes);
        case Payload::none: break;
    }
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

std::vector<std::uint8_t> chunkBytes(std::string_view type, std::span<const std::uint8_t> data) {
    ByteWriter out;
    out.u32(static_cast<std::uint32_t>(data.size()));
    out.append(type);
    out.append(data);
    // The CRC covers type and data but not the length, hence the 4 bytes skipped; it is computed
    // before being appended.
    out.u32(crc32(std::span(out.bytes()).subspan(4)));
    return out.take();
}

// How one text chunk's text is understood: its payload kind, and for raw profiles
// the profile's name and decoded bytes.
struct TextMeaning {
    Payload kind = Payload::none;
    std::string profileName;
    std::optional<std::vector<std::uint8_t>> bytes;  // the payload's bytes (decoded); none: unparseable
    std::size_t payloadOffset = 0;
};

// Three outcomes: kind none for plain text judged by its keyword, a kind with bytes for a payload
// to parse, and a kind without bytes for one that cannot be decoded. Callers test kind before
// bytes, since plain text may have no bytes either.
TextMeaning meaningOf(const Text& text) {
    TextMeaning meaning;
    if (!text.text) {
        meaning.kind = Payload::xmp;  // any kind: what matters is that it cannot be read
        return meaning;
    }
    if (text.keyword == kXmpKeyword) {
        meaning.kind = Payload::xmp;
        meaning.bytes = text.text;
    } else if (text.keyword.starts_with(kRawProfile)) {
        meaning.profileName = text.keyword.substr(kRawProfile.size());
        meaning.bytes = decodeRawProfile(asText(*text.text));
        if (!meaning.bytes) {
            // Any kind but none will do, so that the caller sees an unreadable payload and not
            // plain text.
            meaning.kind = Payload::exif;
            return meaning;
        }
        std::tie(meaning.kind, meaning.payloadOffset) = rawProfileKind(meaning.profileName, *meaning.bytes);
    }
    return meaning;
}

}  // namespace

std::vector<MetadataBlock> PngMetadataChunks::read(std::span<const std::uint8_t> png) {
    std::vector<MetadataBlock> blocks;
    Layout layout;
    try {
        layout = parseLayout(png);
    } catch (const MalformedData&) {
        return blocks;
    }
    for (const Chunk& chunk : layout.chunks) {
        const auto data = png.subspan(chunk.data, chunk.size);
        const std::uint64_t length = chunk.end() - chunk.begin;
        if (chunk.type == "eXIf") {
            const std::size_t skip = startsWith(data, kExifHeader) ? kExifHeader.size() : 0;
            for (MetadataBlock block : TiffStructure::read(data.subspan(skip))) {
                block.offset += chunk.data + skip;
                blocks.push_back(block);
            }
            continue;
        }
        if (chunk.type == "caBX") {
            // Marked unparsed without a look inside, which makes needsStrip true for the file.
            blocks.push_back(MetadataBlock{MetadataBlockKind::manifest, chunk.begin, length, false, false});
            continue;
        }
        if (!isTextChunk(chunk)) continue;
        const auto text = parseText(chunk, data);
        if (!text) {
            blocks.push_back(MetadataBlock{MetadataBlockKind::text, chunk.begin, length, false, false});
            continue;
        }
        const TextMeaning meaning = meaningOf(*text);
        if (meaning.kind == Payload::none) {
            blocks.push_back(MetadataBlock{MetadataBlockKind::text, chunk.begin, length, isLocationKey(text->keyword), true});
            continue;
        }
        if (!meaning.bytes) {
            blocks.push_back(MetadataBlock{MetadataBlockKind::text, chunk.begin, length, false, false});
            continue;
        }
        // Blocks inside a text chunk are placed at the chunk: their bytes are encoded.
        for (MetadataBlock block : payloadBlocks(meaning.kind, std::span(*meaning.bytes).subspan(meaning.payloadOffset))) {
            block.offset = chunk.begin;
            block.length = length;
            blocks.push_back(block);
        }
    }
    // Reported as unparsed, so a truncated file or appended bytes are not taken for a file with
    // nothing to strip.
    if (layout.brokenAt) {
        blocks.push_back(MetadataBlock{MetadataBlockKind::trailer, *layout.brokenAt, png.size() - *layout.brokenAt, false, false});
    } else if (layout.tail) {
        blocks.push_back(MetadataBlock{MetadataBlockKind::trailer, *layout.tail, png.size() - *layout.tail, false, false});
    }
    return blocks;
}

ByteEdits PngMetadataChunks::stripLocation(std::span<const std::uint8_t> png) {
    Layout layout;
    try {
        layout = parseLayout(png);
    } catch (const MalformedData&) {
        throw MetadataRewriteError::cannotRewrite("the file is not a PNG");
    }
    // With a broken chunk the extent of the rest is unknown, so no edit is made at all.
    if (layout.brokenAt) throw MetadataRewriteError::cannotRewrite("a chunk runs past the end");
    ByteEdits edits;
    for (const Chunk& chunk : layout.chunks) {
        const auto data = png.subspan(chunk.data, chunk.size);
        const auto remove = [&] { edits.remove(chunk.begin, chunk.end() - chunk.begin); };
        const auto replaceData = [&](std::span<const std::uint8_t> newData) {
            // An edit is recorded only for a real difference, so an unchanged file keeps its edits
            // empty.
            if (std::equal(newData.begin(), newData.end(), data.begin(), data.end())) return;
            edits.replace(chunk.begin, chunk.end() - chunk.begin, chunkBytes(chunk.type, newData));
        };
        if (chunk.type == "eXIf") {
            const std::size_t skip = startsWith(data, kExifHeader) ? kExifHeader.size() : 0;
            try {
                const auto tiffEdits = TiffStructure::stripLocation(data.subspan(skip));
                if (tiffEdits.empty()) continue;
                std::vector<std::uint8_t> newData(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(skip));
                const auto tiff = tiffEdits.appliedTo(data.subspan(skip));
                newData.insert(newData.end(), tiff.begin(), tiff.end());
                replaceData(newData);
            } catch (const MetadataRewriteError&) {
                // Exif that cannot be rewritten in place is dropped whole, which loses its other
                // tags but leaves no location behind.
                remove();
            }
            continue;
        }
        if (chunk.type == "caBX") {
            remove();
            continue;
        }
        if (!isTextChunk(chunk)) continue;
        const auto text = parseText(chunk, data);
        // Text that cannot be read may hold anything, so the whole chunk goes.
        if (!text || !text->text) {
            remove();
            continue;
        }
        const TextMeaning meaning = meaningOf(*text);
        if (meaning.kind == Payload::none) {
            if (isLocationKey(text->keyword)) remove();
            continue;
        }
        if (!meaning.bytes) {
            remove();
            continue;
        }
        const auto payload = std::span(*meaning.bytes).subspan(meaning.payloadOffset);
        const auto stripped = payloadWithoutLocation(meaning.kind, payload);
        if (!stripped) {
            remove();
            continue;
        }
        // Leaves an untouched payload in its own encoding; encoding it again could change line
        // breaks or compression for nothing.
        if (std::equal(stripped->begin(), stripped->end(), payload.begin(), payload.end())) continue;
        // Puts back the prefix that rawProfileKind skipped, so the profile keeps its form.
        std::vector<std::uint8_t> newText(meaning.bytes->begin(), meaning.bytes->begin() + static_cast<std::ptrdiff_t>(meaning.payloadOffset));
        newText.insert(newText.end(), stripped->begin(), stripped->end());
        // The name is set only for raw profiles, whose text has to be hexadecimal again.
        if (!meaning.profileName.empty()) {
            const std::string encoded = encodeRawProfile(meaning.profileName, newText);
            newText.assign(encoded.begin(), encoded.end());
        }
        ByteWriter newData;
        newData.append(text->keyword);
        newData.u8(0);
        newData.append(text->header);
        // The copied header still says whether the text is compressed, so a compressed chunk must
        // get a zlib stream again.
        newData.append(text->compressed ? ZlibStream::stored(newText) : newText);
        replaceData(newData.bytes());
    }
    // Bytes after IEND belong to no chunk and are cut off unexamined.
    if (layout.tail) edits.remove(*layout.tail, png.size() - *layout.tail);
    return edits;
}

}  // namespace kestrum
