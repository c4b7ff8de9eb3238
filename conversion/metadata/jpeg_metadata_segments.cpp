/*
 * Splits a JPEG into its images and their marker segments, lists the metadata found there, and
 * builds the edits that take location out. Both public calls start with parseLayout(), which reads
 * the main image from byte 0 and then the images appended to it. kindOf() sorts segments by marker
 * and payload prefix, and readImage() and stripImage() act on that kind. Extended XMP can be
 * spread over several segments, so collectExtensions() joins it by GUID before either of them
 * judges it. Edits are gathered in one ByteEdits whose positions refer to the unchanged input.
 */
#include "conversion/metadata/jpeg_metadata_segments.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>

#include "conversion/metadata/byte_reader.h"
#include "conversion/metadata/byte_writer.h"
#include "conversion/metadata/md5_digest.h"
#include "conversion/metadata/metadata_rewrite_error.h"
#include "conversion/metadata/photoshop_resources.h"
#include "conversion/metadata/tiff_structure.h"
#include "conversion/metadata/xmp_packet.h"

namespace kestrum {

namespace {

// The lengths are given because the prefixes contain a zero byte, at which a view made from a
// plain literal would stop.
constexpr std::string_view kExif{"Exif\0", 5};
// One more than the five bytes of kExif: the sixth byte is skipped without being compared.
constexpr std::size_t kExifHeader = 6;
constexpr std::string_view kXmp{"http://ns.adobe.com/xap/1.0/\0", 29};
constexpr std::string_view kExtension{"http://ns.adobe.com/xmp/extension/\0", 35};
// Prefix, GUID, full length and offset, 75 bytes in all: the GUID starts at 35, the length at 67,
// the offset at 71 and the data at 75.
constexpr std::size_t kExtensionHeader = 35 + 32 + 4 + 4;
constexpr std::string_view kPhotoshop{"Photoshop 3.0\0", 14};
constexpr std::string_view kMultiPicture{"MPF\0", 4};
constexpr std::string_view kJumbf{"JP"};
constexpr std::uint8_t kApp1 = 0xE1, kApp2 = 0xE2, kApp11 = 0xEB, kApp13 = 0xED, kComment = 0xFE, kStartOfScan = 0xDA;
// Counts the main image too. Once 64 images are held, the next byte that is not zero starts the
// unknown tail.
constexpr std::size_t kMaxImages = 64;

// Positions count from the start of the file, also for segments of embedded images, so they can go
// straight into blocks and edits.
struct Segment {
    std::uint8_t marker;
    std::size_t begin;  // the marker's 0xFF
    std::size_t payload;
    std::size_t end;
    std::size_t payloadSize() const { return end - payload; }
};

// One image: its segments, where it ends, and the file's structure after it.
struct Image {
    std::size_t begin = 0;
    std::size_t end = 0;  // after EOI, or the file's end when the scan runs to it
    bool ended = false;   // EOI found
    std::vector<Segment> segments;
    std::optional<std::size_t> brokenAt;  // a segment that runs past the end
};

struct Layout {
    std::vector<Image> images;             // the main image first, then the embedded ones
    std::optional<std::size_t> unknownTail;  // bytes after the images that are not understood
    std::optional<std::size_t> multiPicture;  // the main image's MPF segment
};

// No length field follows these markers, so parseImage() must not read the next two bytes as one.
bool isStandalone(std::uint8_t marker) { return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7); }

// Reads one image's segments from `begin` (its SOI). Throws MalformedData when it is
// not a JPEG at all.
Image parseImage(std::span<const std::uint8_t> bytes, std::size_t begin) {
    if (!fitsWithin(begin, 2, bytes.size()) || bytes[begin] != 0xFF || bytes[begin + 1] != 0xD8) {
        throw MalformedData("not a JPEG");
    }
    Image image;
    image.begin = begin;
    std::size_t position = begin + 2;
    for (;;) {
        if (position >= bytes.size()) {
            // Running out of bytes does not count as broken, but ended stays false. parseLayout()
            // accepts that for the main image and rejects it for an embedded one.
            image.end = bytes.size();
            return image;
        }
        // Only a marker may stand here. There is no search for the next one, so everything from
        // this byte on is left unparsed.
        if (bytes[position] != 0xFF) {
            image.brokenAt = position;
            image.end = bytes.size();
            return image;
        }
        while (position < bytes.size() && bytes[position] == 0xFF) ++position;
        if (position >= bytes.size()) {
            image.end = bytes.size();
            return image;
        }
        // Of several 0xFF fill bytes only the last belongs to the segment, so removing the segment
        // leaves the earlier ones in place.
        const std::size_t markerAt = position - 1;
        const std::uint8_t marker = bytes[position++];
        if (marker == 0xD9) {
            image.end = position;
            image.ended = true;
            return image;
        }
        if (isStandalone(marker)) continue;
        if (!fitsWithin(position, 2, bytes.size())) {
            image.brokenAt = markerAt;
            image.end = bytes.size();
            return image;
        }
        const std::size_t length = ByteReader::u16At(bytes, position, ByteOrder::bigEndian);
        // The length counts its own two bytes, so less than 2 is impossible, and 0xFF followed by
        // 0 is no marker outside coded data.
        if (length < 2 || marker == 0 || !fitsWithin(position, length, bytes.size())) {
            image.brokenAt = markerAt;
            image.end = bytes.size();
            return image;
        }
        // With the marker's 0xFF at 20 and a length of 10, the length field is at 22, the payload
        // starts at 24 and the segment ends at 32, which leaves eight payload bytes.
        image.segments.push_back(Segment{marker, markerAt, position + 2, position + length});
        position += length;
        if (marker == kStartOfScan) {
            // Entropy-coded data: runs to the next marker that is neither a stuffed
            // zero nor a restart.
            for (;;) {
                const auto found = std::find(bytes.begin() + static_cast<std::ptrdiff_t>(position), bytes.end(), 0xFF);
                position = static_cast<std::size_t>(found - bytes.begin());
                // No 0xFF is left, or only one as the last byte. Moving to the end makes the outer
                // loop return the image without ended set.
                if (position + 1 >= bytes.size()) {
                    position = bytes.size();
                    break;
                }
                const std::uint8_t next = bytes[position + 1];
                // After 0xFF 0xFF only one byte is passed, since the second may begin a marker. In
                // FF FF D9 a step of two would miss the end of the image.
                if (next == 0 || (next >= 0xD0 && next <= 0xD7) || next == 0xFF) {
                    position += next == 0xFF ? 1 : 2;
                    continue;
                }
                // The outer loop goes on at this marker, so tables and further scans after the
                // first one are read as segments too.
                break;
            }
        }
    }
}

Layout parseLayout(std::span<const std::uint8_t> bytes) {
    Layout layout;
    layout.images.push_back(parseImage(bytes, 0));
    for (const Segment& segment : layout.images.front().segments) {
        if (segment.marker == kApp2 && startsWith(bytes.subspan(segment.payload, segment.payloadSize()), kMultiPicture)) {
            layout.multiPicture = segment.begin;
            break;
        }
    }
    // A broken main image already claims everything up to the file's end, so there is nothing left
    // to look through.
    if (layout.images.front().brokenAt) return layout;
    std::size_t position = layout.images.front().end;
    while (position < bytes.size()) {
        // Zero bytes between or after images are passed over as padding; they are neither reported
        // nor removed.
        if (bytes[position] == 0) {
            ++position;
            continue;
        }
        std::optional<Image> embedded;
        if (layout.images.size() < kMaxImages) {
            try {
                embedded = parseImage(bytes, position);
            } catch (const MalformedData&) {
            }
        }
        // An embedded image counts only when it ends properly.
        if (!embedded || !embedded->ended) {
            // One bad image ends the search: all bytes from its start on become the tail, even if
            // a sound image follows later.
            layout.unknownTail = position;
            break;
        }
        position = embedded->end;
        layout.images.push_back(std::move(*embedded));
    }
    return layout;
}

std::span<const std::uint8_t> payloadOf(std::span<const std::uint8_t> bytes, const Segment& segment) {
    return bytes.subspan(segment.payload, segment.payloadSize());
}

// A kind settles both how a segment is reported and how it is stripped, so a new kind needs a case
// in readImage() and in stripImage().
enum class SegmentKind { exif, xmp, extension, photoshop, comment, manifest, other };

SegmentKind kindOf(std::span<const std::uint8_t> bytes, const Segment& segment) {
    const auto payload = payloadOf(bytes, segment);
    if (segment.marker == kComment) return SegmentKind::comment;
    if (segment.marker == kApp13 && startsWith(payload, kPhotoshop)) return SegmentKind::photoshop;
    if (segment.marker == kApp11 && startsWith(payload, kJumbf)) return SegmentKind::manifest;
    if (segment.marker != kApp1) return SegmentKind::other;
    // The size check matters because callers cut kExifHeader bytes off the payload, one more than
    // the prefix proves to be there.
    if (startsWith(payload, kExif) && payload.size() >= kExifHeader) return SegmentKind::exif;
    if (startsWith(payload, kXmp)) return SegmentKind::xmp;
    // Only the prefix is certain here. Callers must compare the payload with kExtensionHeader
    // before they read the GUID, length or offset.
    if (startsWith(payload, kExtension)) return SegmentKind::extension;
    return SegmentKind::other;
}

// The extended XMP of one GUID, put together from its segments.
struct Extension {
    std::vector<const Segment*> segments;
    std::optional<std::string> packet;  // none: incomplete or inconsistent
};

// Groups the extension segments by GUID, then tries to join each group into one packet. Segments
// too short for the header go to `broken` and appear under no GUID. The pointers lead into
// image.segments, so the image must outlive the result and keep its segments unchanged.
std::map<std::string, Extension> collectExtensions(std::span<const std::uint8_t> bytes, const Image& image,
                                                   std::vector<const Segment*>& broken) {
    std::map<std::string, Extension> extensions;
    std::map<std::string, std::uint32_t> fullLengths;
    for (const Segment& segment : image.segments) {
        if (kindOf(bytes, segment) != SegmentKind::extension) continue;
        const auto payload = payloadOf(bytes, segment);
        if (payload.size() < kExtensionHeader) {
            broken.push_back(&segment);
            continue;
        }
        const std::string guid(asText(payload.subspan(kExtension.size(), 32)));
        extensions[guid].segments.push_back(&segment);
    }
    for (auto& [guid, extension] : extensions) {
        std::optional<std::uint32_t> full;
        std::string packet;
        std::vector<bool> covered;
        bool consistent = true;
        for (const Segment* segment : extension.segments) {
            const auto payload = payloadOf(bytes, *segment);
            const std::uint32_t length = ByteReader::u32At(payload, kExtension.size() + 32, ByteOrder::bigEndian);
            const std::uint32_t offset = ByteReader::u32At(payload, kExtension.size() + 36, ByteOrder::bigEndian);
            const auto data = payload.subspan(kExtensionHeader);
            if (!full) {
                // Never more than the segments can hold: a length is not trusted to size memory.
                if (length > bytes.size()) {
                    consistent = false;
                    break;
                }
                full = length;
                packet.assign(length, '\0');
                covered.assign(length, false);
            }
            // The first segment of a group sets the full length and the others must repeat it;
            // data reaching past that length spoils the whole group.
            if (length != *full || !fitsWithin(offset, data.size(), length)) {
                consistent = false;
                break;
            }
            // Segments may come in any order, but each byte must be covered exactly once. For a
            // length of 100, offset 0 with 60 bytes and offset 60 with 40 bytes fit; offset 50 for
            // the second would overlap ten bytes and leave the last ten uncovered.
            for (std::size_t i = 0; i < data.size(); ++i) {
                if (covered[offset + i]) consistent = false;
                covered[offset + i] = true;
                packet[offset + i] = static_cast<char>(data[i]);
            }
        }
        if (consistent && std::all_of(covered.begin(), covered.end(), [](bool c) { return c; })) {
            extension.packet = std::move(packet);
        }
    }
    return extensions;
}

void addTiffBlocks(std::vector<MetadataBlock>& blocks, std::span<const std::uint8_t> tiff, std::size_t at) {
    for (MetadataBlock block : TiffStructure::read(tiff)) {
        // TiffStructure counts from the start of the TIFF data, while callers of read() expect
        // file positions.
        block.offset += at;
        blocks.push_back(block);
    }
}

// Adds the blocks of one image in segment order. The extended XMP is joined beforehand, because a
// single segment holds only a slice of the packet and cannot be parsed alone.
void readImage(std::span<const std::uint8_t> bytes, const Image& image, std::vector<MetadataBlock>& blocks) {
    std::vector<const Segment*> broken;
    const auto extensions = collectExtensions(bytes, image, broken);
    for (const Segment& segment : image.segments) {
        const auto payload = payloadOf(bytes, segment);
        const std::uint64_t length = segment.end - segment.begin;
        switch (kindOf(bytes, segment)) {
            case SegmentKind::exif: addTiffBlocks(blocks, payload.subspan(kExifHeader), segment.payload + kExifHeader); break;
            case SegmentKind::xmp: {
                const auto summary = XmpPacket::read(asText(payload.subspan(kXmp.size())));
                blocks.push_back(MetadataBlock{MetadataBlockKind::xmp, segment.begin, length,
                                               summary && summary->carriesLocation, summary.has_value()});
                break;
            }
            case SegmentKind::extension: {
                MetadataBlock block{MetadataBlockKind::extendedXmp, segment.begin, length, false, false};
                if (payload.size() >= kExtensionHeader) {
                    // The key is present, since collectExtensions() files each segment of at least
                    // kExtensionHeader bytes under its GUID. All segments of one GUID report the
                    // result for the joined packet.
                    const auto& extension = extensions.at(std::string(asText(payload.subspan(kExtension.size(), 32))));
                    const auto summary = extension.packet ? XmpPacket::read(*extension.packet) : std::nullopt;
                    block.parsed = summary.has_value();
                    block.carriesLocation = summary && summary->carriesLocation;
                }
                blocks.push_back(block);
                break;
            }
            case SegmentKind::photoshop:
                for (MetadataBlock block : PhotoshopResources::read(payload.subspan(kPhotoshop.size()))) {
                    block.offset += segment.payload + kPhotoshop.size();
                    blocks.push_back(block);
                }
                break;
            case SegmentKind::comment:
                blocks.push_back(MetadataBlock{MetadataBlockKind::comment, segment.begin, length, false, true});
                break;
            case SegmentKind::manifest:
                blocks.push_back(MetadataBlock{MetadataBlockKind::manifest, segment.begin, length, false, false});
                break;
            case SegmentKind::other: break;
        }
    }
}

// A segment with a new payload: marker, length, payload.
std::vector<std::uint8_t> segmentBytes(std::uint8_t marker, std::span<const std::uint8_t> payload) {
    ByteWriter out;
    out.u8(0xFF);
    out.u8(marker);
    // The stored length includes its own two bytes and has 16 bits, so the payload may hold at
    // most 65533 bytes.
    out.u16(static_cast<std::uint16_t>(payload.size() + 2));
    out.append(payload);
    return out.take();
}

// Works in two stages because main XMP packets point at extended XMP by GUID. The extended packets
// are settled first, and `changes` records which GUIDs were replaced or dropped; the second stage
// then updates the main packets to match. Reversing the order would leave main packets naming
// GUIDs that no longer exist.
void stripImage(std::span<const std::uint8_t> bytes, const Image& image, ByteEdits& edits) {
    const auto removeSegment = [&](const Segment& segment) { edits.remove(segment.begin, segment.end - segment.begin); };
    std::vector<const Segment*> broken;
    auto extensions = collectExtensions(bytes, image, broken);
    for (const Segment* segment : broken) removeSegment(*segment);

    // The GUIDs that main packets name.
    std::map<std::string, bool> named;
    for (const Segment& segment : image.segments) {
        if (kindOf(bytes, segment) != SegmentKind::xmp) continue;
        const auto summary = XmpPacket::read(asText(payloadOf(bytes, segment).subspan(kXmp.size())));
        // Only the key matters; the value is just a mark.
        if (summary && summary->extendedGuid) named[*summary->extendedGuid] = true;
    }
    // What becomes of each named GUID in the main packets.
    std::map<std::string, XmpPacket::ExtendedGuidChange> changes;
    for (auto& [guid, extension] : extensions) {
        const auto dropAll = [&] {
            for (const Segment* segment : extension.segments) removeSegment(*segment);
            // The segments and the pointer must go together, so the main packet does not name a
            // packet that was removed.
            changes[guid] = {XmpPacket::ExtendedGuidChange::Action::remove, {}};
        };
        if (!named.contains(guid)) {
            for (const Segment* segment : extension.segments) removeSegment(*segment);
            continue;
        }
        const auto packet = extension.packet ? XmpPacket::withoutLocation(*extension.packet) : std::nullopt;
        if (!packet || guid.size() != 32) {
            dropAll();
            continue;
        }
        // An unchanged packet keeps its GUID, and with no entry in `changes` the pointer to it
        // stays as well.
        if (*packet == *extension.packet) continue;
        // The GUID is the MD5 digest of the whole extended packet, so new content needs a new one,
        // written both here and in the main packet.
        const std::string newGuid = md5Hex(asBytes(*packet));
        for (const Segment* segment : extension.segments) {
            const auto payload = payloadOf(bytes, *segment);
            const std::uint32_t offset = ByteReader::u32At(payload, kExtension.size() + 36, ByteOrder::bigEndian);
            const std::size_t dataSize = payload.size() - kExtensionHeader;
            edits.overwrite(segment->payload + kExtension.size(), asBytes(newGuid));
            // Each segment gets the slice it held before: offset 60 with 40 data bytes receives
            // bytes 60 to 99 of the new packet. This relies on the new packet being as long as the
            // old one, since the length and offset fields are not rewritten.
            edits.overwrite(segment->payload + kExtensionHeader, asBytes(std::string_view(*packet).substr(offset, dataSize)));
        }
        changes[guid] = {XmpPacket::ExtendedGuidChange::Action::replace, newGuid};
    }
    // A main packet naming extended XMP that is not there loses the pointer.
    for (const auto& [guid, present] : named) {
        if (!extensions.contains(guid)) changes[guid] = {XmpPacket::ExtendedGuidChange::Action::remove, {}};
    }

    for (const Segment& segment : image.segments) {
        const auto payload = payloadOf(bytes, segment);
        switch (kindOf(bytes, segment)) {
            case SegmentKind::exif: {
                const std::size_t at = segment.payload + kExifHeader;
                try {
                    // The TIFF edits count from the TIFF header, so they are moved by `at`. If
                    // stripLocation() throws, merge() has not run and no half-finished edits
                    // remain.
                    edits.merge(TiffStructure::stripLocation(payload.subspan(kExifHeader)), at);
                } catch (const MetadataRewriteError&) {
                    // An Exif block that cannot be rewritten costs only its own segment; the rest
                    // of the file is still processed.
                    removeSegment(segment);
                }
                break;
            }
            case SegmentKind::xmp: {
                const std::string_view old = asText(payload.subspan(kXmp.size()));
                const auto summary = XmpPacket::read(old);
                // Stays at its default when the packet names no GUID or its extended XMP was left
                // as it was.
                XmpPacket::ExtendedGuidChange change;
                if (summary && summary->extendedGuid && changes.contains(*summary->extendedGuid)) {
                    change = changes.at(*summary->extendedGuid);
                }
                const auto packet = XmpPacket::withoutLocation(old, change);
                // A packet that cannot be parsed is dropped whole, as it cannot be shown to hold
                // no location. A changed one is written over the old bytes, leaving the segment's
                // length field as it is.
                if (!packet) removeSegment(segment);
                else if (*packet != old) edits.overwrite(segment.payload + kXmp.size(), asBytes(*packet));
                break;
            }
            // Goes whether or not any location was found, so an image with a manifest yields an
            // edit in any case.
            case SegmentKind::manifest: removeSegment(segment); break;
            case SegmentKind::photoshop: {
                const auto old = payload.subspan(kPhotoshop.size());
                const auto resources = PhotoshopResources::withoutLocation(old);
                if (!resources) {
                    // As with XMP, resources that cannot be parsed are removed with their whole
                    // segment.
                    removeSegment(segment);
                } else if (!std::equal(resources->begin(), resources->end(), old.begin(), old.end())) {
                    ByteWriter newPayload;
                    newPayload.append(kPhotoshop);
                    newPayload.append(*resources);
                    // The resources may have become shorter, so the segment is built anew with a
                    // matching length field instead of being overwritten.
                    edits.replace(segment.begin, segment.end - segment.begin, segmentBytes(kApp13, newPayload.bytes()));
                }
                break;
            }
            // Extension segments were handled in the first stage. Comments are listed by
            // readImage() but kept here.
            default: break;
        }
    }
}

}  // namespace

std::vector<MetadataBlock> JpegMetadataSegments::read(std::span<const std::uint8_t> jpeg) {
    std::vector<MetadataBlock> blocks;
    Layout layout;
    try {
        layout = parseLayout(jpeg);
    } catch (const MalformedData&) {
        // Input that does not start as a JPEG gives an empty list, whereas stripLocation() throws
        // for it.
        return blocks;
    }
    for (std::size_t i = 0; i < layout.images.size(); ++i) {
        const Image& image = layout.images[i];
        if (i > 0) {
            // This block spans the whole embedded image, so the blocks that readImage() adds next
            // lie inside it.
            blocks.push_back(MetadataBlock{MetadataBlockKind::embeddedImage, image.begin, image.end - image.begin, false, true});
        }
        readImage(jpeg, image, blocks);
        // Only the main image can get here with brokenAt set, because parseLayout() keeps an
        // embedded image only if its end marker was found.
        if (image.brokenAt) {
            blocks.push_back(MetadataBlock{MetadataBlockKind::trailer, *image.brokenAt, jpeg.size() - *image.brokenAt,
                                           false, false});
        }
    }
    if (layout.unknownTail) {
        blocks.push_back(MetadataBlock{MetadataBlockKind::trailer, *layout.unknownTail,
                                       jpeg.size() - *layout.unknownTail, false, false});
    }
    return blocks;
}

ByteEdits JpegMetadataSegments::stripLocation(std::span<const std::uint8_t> jpeg) {
    Layout layout;
    try {
        layout = parseLayout(jpeg);
    } catch (const MalformedData&) {
        throw MetadataRewriteError::cannotRewrite("the file is not a JPEG");
    }
    // Checking the first image is enough, since embedded ones were kept only when they ended
    // properly.
    if (layout.images.front().brokenAt) throw MetadataRewriteError::cannotRewrite("a segment runs past the end");
    ByteEdits edits;
    for (const Image& image : layout.images) stripImage(jpeg, image, edits);
    // Bytes that cannot be understood cannot be searched for location, so the tail is cut off
    // entirely.
    if (layout.unknownTail) edits.remove(*layout.unknownTail, jpeg.size() - *layout.unknownTail);
    // The multi-picture index points at the later images from its own place: a size
    // change between the two would lose them.
    if (layout.multiPicture && edits.changesSizeWithin(*layout.multiPicture + 1, jpeg.size())) {
        // A size change ahead of the index moves the index and its images by the same amount, so
        // the tested range starts past the index segment's first byte.
        throw MetadataRewriteError::cannotRewrite("the multi-picture index would no longer point at its images");
    }
    return edits;
}

}  // namespace kestrum
