#pragma once

#include <cstdint>
#include <string_view>

namespace kestrum {

enum class MetadataBlockKind {
    exif,           // a TIFF structure of tags (Exif, or a TIFF file's own directories)
    xmp,            // an XMP packet
    extendedXmp,    // the continuation of a JPEG's XMP packet, one block per GUID
    iptc,           // IPTC datasets
    photoshop,      // Photoshop image resources (which may hold IPTC, Exif and XMP)
    comment,        // a JPEG comment
    text,           // a PNG text chunk that is not one of the above
    manifest,       // a content-credentials manifest (C2PA in JUMBF boxes): signed, so never
                    // rewritten, and no longer valid once the file changes; it may hold location
    embeddedImage,  // a JPEG after the main image (a multi-picture file)
    trailer,        // bytes after the image that no reader here understands
};

std::string_view metadataBlockKindName(MetadataBlockKind kind);

// One metadata block of a photo file: where it is kept (the segment, chunk, item or
// tag value that holds it), whether it carries location, and whether it could be
// parsed (a block that cannot be parsed may carry anything).
struct MetadataBlock {
    MetadataBlockKind kind = MetadataBlockKind::exif;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    bool carriesLocation = false;
    bool parsed = true;

    bool operator==(const MetadataBlock&) const = default;
};

}  // namespace kestrum
