#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "conversion/metadata/byte_edits.h"
#include "conversion/metadata/metadata_block.h"

namespace kestrum {

// The metadata chunks of a WebP file: EXIF and "XMP ", the content-credentials
// manifest ("C2PA"), and bytes after the RIFF container.
class WebpMetadataChunks {
public:
    // Every metadata block in file order; a chunk cut short ends the list with an
    // unparsed trailer block.
    static std::vector<MetadataBlock> read(std::span<const std::uint8_t> webp);

    // The edits that take location out: EXIF and XMP in place (same size); a chunk
    // that cannot be parsed (the manifest too) and bytes after the container are
    // removed, with the
    // RIFF size and the VP8X flags brought up to date. Image chunks are not touched.
    // Empty when there is nothing to remove. Throws MetadataRewriteError
    // cannotRewrite when a chunk runs past the end.
    static ByteEdits stripLocation(std::span<const std::uint8_t> webp);

    WebpMetadataChunks() = delete;
};

}  // namespace kestrum
