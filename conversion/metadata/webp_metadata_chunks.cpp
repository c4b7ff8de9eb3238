/*
 * Walks the chunks of a WebP's RIFF container, either to report its metadata blocks or to plan the
 * edits that take location out. Both entry points start from parseLayout, which only records where
 * chunks lie, and then hand the payloads to TiffStructure or XmpPacket. Reading tolerates a broken
 * chunk list and reports the rest as a trailer, while stripping refuses it. Edit positions refer
 * to the input as given, so the RIFF size and VP8X flags are settled last, once it is known what
 * goes.
 */
#include "conversion/metadata/webp_metadata_chunks.h"

#include <optional>
#include <string>

#include "conversion/metadata/byte_reader.h"
#include "conversion/metadata/byte_writer.h"
#include "conversion/metadata/metadata_rewrite_error.h"
#include "conversion/metadata/tiff_structure.h"
#include "conversion/metadata/xmp_packet.h"

namespace kestrum {

namespace {

// The explicit length keeps the two NULs; made from the literal alone, the view would end after
// "Exif".
constexpr std::string_view kExifHeader{"Exif\0\0", 6};
constexpr std::uint8_t kExifFlag = 0x08;
constexpr std::uint8_t kXmpFlag = 0x04;

// `begin` is the chunk header, `data` the payload 8 bytes later, and `size` leaves out the pad
// byte. With begin 12 and size 5, data is 20 and end() is 26, one past the pad.
struct Chunk {
    std::size_t begin;
    std::size_t data;
    std::size_t size;
    std::string type;
    std::size_t end() const { return data + size + size % 2; }
};

struct Layout {
    std::uint32_t riffSize = 0;
    std::uint64_t end = 0;  // of the container's chunks, within the file
    std::vector<Chunk> chunks;
    // Header position of the first chunk that does not fit. The walk stops there, so `tail` stays
    // unset and the chunks before it remain usable.
    std::optional<std::size_t> brokenAt;
    std::optional<std::size_t> tail;  // bytes after the container
};

Layout parseLayout(std::span<const std::uint8_t> webp) {
    if (webp.size() < 12 || !startsWith(webp, "RIFF") || asText(webp.subspan(8, 4)) != "WEBP") {
        throw MalformedData("not a WebP");
    }
    Layout layout;
    layout.riffSize = ByteReader::u32At(webp, 4, ByteOrder::littleEndian);
    // The RIFF size counts from byte 8. The 64-bit sum cannot wrap for sizes near 2^32, and a size
    // larger than the file is cut to the bytes present.
    const std::uint64_t end = std::min<std::uint64_t>(8ull + layout.riffSize, webp.size());
    layout.end = end;
    std::size_t position = 12;
    while (position < end) {
        if (!fitsWithin(position, 8, end)) {
            layout.brokenAt = position;
            return layout;
        }
        const std::uint32_t size = ByteReader::u32At(webp, position + 4, ByteOrder::littleEndian);
        // The pad byte of the last chunk may be missing.
        if (!fitsWithin(position + 8, size, end)) {
            layout.brokenAt = position;
            return layout;
        }
        Chunk chunk{position, position + 8, size, std::string(asText(webp.subspan(position, 4)))};
        layout.chunks.push_back(chunk);
        // Without its pad byte, an odd-sized last chunk has an end() one past the container, hence
        // the clamp.
        position = std::min<std::size_t>(chunk.end(), end);
    }
    if (8ull + layout.riffSize < webp.size()) layout.tail = 8 + layout.riffSize;
    return layout;
}

std::size_t exifSkip(std::span<const std::uint8_t> data) { return startsWith(data, kExifHeader) ? kExifHeader.size() : 0; }

}  // namespace

std::vector<MetadataBlock> WebpMetadataChunks::read(std::span<const std::uint8_t> webp) {
    std::vector<MetadataBlock> blocks;
    Layout layout;
    try {
        layout = parseLayout(webp);
    } catch (const MalformedData&) {
        return blocks;
    }
    for (const Chunk& chunk : layout.chunks) {
        const auto data = webp.subspan(chunk.data, chunk.size);
        if (chunk.type == "EXIF") {
            const std::size_t skip = exifSkip(data);
            for (MetadataBlock block : TiffStructure::read(data.subspan(skip))) {
                // TiffStructure counts from the first TIFF byte, so the payload start and the
                // skipped header are added to get a file offset.
                block.offset += chunk.data + skip;
                blocks.push_back(block);
            }
        } else if (chunk.type == "C2PA") {
            blocks.push_back(MetadataBlock{MetadataBlockKind::manifest, chunk.begin, chunk.size + 8, false, false});
        } else if (chunk.type == "XMP ") {
            const auto summary = XmpPacket::read(asText(data));
            blocks.push_back(MetadataBlock{MetadataBlockKind::xmp, chunk.begin, chunk.size + 8,
                                           summary && summary->carriesLocation, summary.has_value()});
        }
    }
    if (layout.brokenAt) {
        // Runs to the end of the file, so bytes after the container are included here too.
        blocks.push_back(MetadataBlock{MetadataBlockKind::trailer, *layout.brokenAt, webp.size() - *layout.brokenAt, false, false});
    } else if (layout.tail) {
        blocks.push_back(MetadataBlock{MetadataBlockKind::trailer, *layout.tail, webp.size() - *layout.tail, false, false});
    }
    return blocks;
}

ByteEdits WebpMetadataChunks::stripLocation(std::span<const std::uint8_t> webp) {
    Layout layout;
    try {
        layout = parseLayout(webp);
    } catch (const MalformedData&) {
        throw MetadataRewriteError::cannotRewrite("the file is not a WebP");
    }
    if (layout.brokenAt) throw MetadataRewriteError::cannotRewrite("a chunk runs past the end");
    ByteEdits edits;
    std::uint64_t removed = 0;
    bool exifLeft = false, xmpLeft = false;
    for (const Chunk& chunk : layout.chunks) {
        const auto data = webp.subspan(chunk.data, chunk.size);
        const auto remove = [&] {
            // Clamped like the walk in parseLayout; otherwise a missing pad byte would be removed
            // and counted although it is not there.
            const std::size_t end = std::min<std::size_t>(chunk.end(), layout.end);
            edits.remove(chunk.begin, end - chunk.begin);
            removed += end - chunk.begin;
        };
        if (chunk.type == "EXIF") {
            const std::size_t skip = exifSkip(data);
            try {
                edits.merge(TiffStructure::stripLocation(data.subspan(skip)), chunk.data + skip);
                exifLeft = true;
            } catch (const MetadataRewriteError&) {
                // When location cannot be cleared in place, the whole chunk goes, and exifLeft is
                // not set for it.
                remove();
            }
        } else if (chunk.type == "C2PA") {
            remove();
        } else if (chunk.type == "XMP ") {
            const auto packet = XmpPacket::withoutLocation(asText(data));
            if (!packet) {
                remove();
                continue;
            }
            xmpLeft = true;
            // The new packet has the old length, so the chunk header stays valid. An unchanged
            // packet adds no edit, which keeps the result empty when there is nothing to do.
            if (*packet != asText(data)) edits.overwrite(chunk.data, asBytes(*packet));
        }
    }
    // These bytes lie outside the RIFF size, so they are not added to `removed`.
    if (layout.tail) edits.remove(*layout.tail, webp.size() - *layout.tail);
    if (removed > 0) {
        edits.overwrite(4, ByteWriter::encoded(layout.riffSize - removed, 4, ByteOrder::littleEndian));
        // The extended header says which metadata chunks follow.
        const auto header = layout.chunks.empty() ? nullptr : &layout.chunks.front();
        if (header && header->type == "VP8X" && header->size >= 1) {
            // A flag stays only if a chunk of its kind was kept: flags 0x0C with the EXIF chunk
            // removed and XMP kept become 0x04.
            std::uint8_t flags = webp[header->data];
            if (!exifLeft) flags &= ~kExifFlag;
            if (!xmpLeft) flags &= ~kXmpFlag;
            if (flags != webp[header->data]) edits.overwrite(header->data, std::vector<std::uint8_t>{flags});
        }
    }
    return edits;
}

}  // namespace kestrum
