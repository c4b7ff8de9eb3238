#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "conversion/metadata/byte_edits.h"
#include "conversion/metadata/metadata_block.h"

namespace kestrum {

// The metadata chunks of a PNG file: eXIf, the XMP text chunk
// ("XML:com.adobe.xmp"), the raw profiles other programs keep in text chunks
// ("Raw profile type exif", "APP1", "xmp", "iptc", "8bim"), and every other text
// chunk (tEXt, zTXt, iTXt), compressed ones included; the content-credentials
// manifest (caBX); bytes after IEND.
class PngMetadataChunks {
public:
    // Every metadata block in file order. A text chunk carries location when its
    // keyword is a location key; a chunk cut short ends the list with an unparsed
    // trailer block.
    static std::vector<MetadataBlock> read(std::span<const std::uint8_t> png);

    // The edits that take location out: changed chunks are written anew (compressed
    // text as stored deflate blocks, with a new CRC), text chunks whose keyword is a
    // location key, chunks that cannot be parsed (the manifest too), and bytes after
    // IEND are removed.
    // Image chunks are not touched. Empty when there is nothing to remove. Throws
    // MetadataRewriteError cannotRewrite when a chunk runs past the end.
    static ByteEdits stripLocation(std::span<const std::uint8_t> png);

    PngMetadataChunks() = delete;
};

}  // namespace kestrum
