#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "conversion/metadata/byte_edits.h"
#include "conversion/metadata/metadata_block.h"

namespace kestrum {

enum class ImageContainer { jpeg, png, tiff, webp, heif };

// Every metadata block of a photo file, and the lossless removal of its location,
// for the containers that can be rewritten without touching the image data: JPEG,
// PNG, TIFF, WebP and HEIF (HEIC, AVIF). The container is told by the file's first
// bytes, not by its name.
//
// For a caller that removes location without re-encoding:
//   1. blocks = read(file); when needsStrip(blocks) is false, the file holds no
//      location (and nothing that could not be parsed): keep it as it is;
//   2. edits = stripLocation(file): write edits.forEachRun(...) to a new file; on
//      MetadataRewriteError, re-encode instead;
//   3. check the written file: needsStrip(read(written)) must be false.
class MetadataBlocks {
public:
    // None for anything else (a GIF, a camera raw file that is not TIFF inside...).
    static std::optional<ImageContainer> containerOf(std::span<const std::uint8_t> file);

    // The blocks in file order. Throws MetadataRewriteError unknownContainer.
    static std::vector<MetadataBlock> read(std::span<const std::uint8_t> file);

    // Whether a block carries location or could not be parsed.
    static bool needsStrip(const std::vector<MetadataBlock>& blocks);

    // The edits that leave the file without location (see each container's reader
    // for what that means); empty when there is nothing to do. Throws
    // MetadataRewriteError: unknownContainer, or cannotRewrite for a layout that
    // does not allow it.
    static ByteEdits stripLocation(std::span<const std::uint8_t> file);

    MetadataBlocks() = delete;
};

}  // namespace kestrum
