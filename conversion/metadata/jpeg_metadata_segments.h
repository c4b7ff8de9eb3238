#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "conversion/metadata/byte_edits.h"
#include "conversion/metadata/metadata_block.h"

namespace kestrum {

// The metadata segments of a JPEG file: every Exif APP1 (a second one too), the XMP
// packet with its extended-XMP continuation segments, Photoshop resources (APP13,
// with IPTC), comments, content-credentials manifests (APP11 JUMBF), the images
// that follow the main one (a multi-picture file)
// and bytes after them that no reader here understands. Segments are read all the
// way through the file, between the scans of a progressive JPEG too.
class JpegMetadataSegments {
public:
    // Every metadata block, in file order; a structure that breaks off mid-segment
    // ends with an unparsed trailer block.
    static std::vector<MetadataBlock> read(std::span<const std::uint8_t> jpeg);

    // The edits that take location out of every block; the coded image data is not
    // touched. Exif and XMP keep their size (location overwritten with zeros,
    // packets padded); extended XMP is rewritten with a new GUID (the MD5 of the new
    // packet) that the main packet then names, or dropped with the main packet's
    // pointer to it. A block that cannot be parsed (a manifest too), extended XMP that no packet
    // names, and bytes after the images that cannot be parsed are removed. Empty when
    // there is nothing to remove. Throws MetadataRewriteError cannotRewrite when the
    // segments break off, or when a multi-picture index would lose its images (a
    // segment after it would change size).
    static ByteEdits stripLocation(std::span<const std::uint8_t> jpeg);

    JpegMetadataSegments() = delete;
};

}  // namespace kestrum
