#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "conversion/metadata/byte_edits.h"
#include "conversion/metadata/metadata_block.h"

namespace kestrum {

// A TIFF structure of tag directories: a TIFF file, or the Exif that JPEG, PNG,
// WebP and HEIF files keep. Its directories are walked from the first one along the
// chain, and into the Exif, GPS, interoperability and sub-image directories; a
// directory out of bounds, a loop, or a GPS entry whose value cannot be located
// makes the whole structure unparseable.
class TiffStructure {
public:
    // The structure as one Exif block (carrying location when a GPS directory has an
    // entry), then the XMP (tag 700), IPTC (33723) and Photoshop (34377) blocks of its
    // image directories, with offsets relative to `tiff`. When it cannot be walked:
    // one unparsed Exif block. `depth`: how deeply the structure sits inside others
    // (refused past a few levels).
    static std::vector<MetadataBlock> read(std::span<const std::uint8_t> tiff, int depth = 0);

    // Edits relative to `tiff`, none changing its size, that remove its location:
    // each GPS directory pointer is taken out of its directory, and the GPS
    // directory with its values is overwritten with zeros; XMP, IPTC and Photoshop
    // values are rewritten without location in their own space (shorter ones end in
    // zeros), or taken out like the GPS pointer when they cannot be parsed. Nothing
    // else moves, so image data and maker notes keep their offsets. Empty when
    // there is nothing to remove. Throws MetadataRewriteError cannotRewrite when the
    // structure cannot be walked or the location shares bytes with other data.
    static ByteEdits stripLocation(std::span<const std::uint8_t> tiff, int depth = 0);

    TiffStructure() = delete;
};

}  // namespace kestrum
