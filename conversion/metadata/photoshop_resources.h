#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "conversion/metadata/metadata_block.h"

namespace kestrum {

// Photoshop image resources ("8BIM" id name size data ...), as a JPEG's APP13
// segment, a TIFF tag or a PNG text chunk keeps them. Three of them hold metadata:
// IPTC (0x0404), Exif (0x0422, 0x0423) and XMP (0x0424); 0x0425 is the MD5 digest of
// the IPTC resource.
class PhotoshopResources {
public:
    // The resources as one Photoshop block, then the IPTC, Exif and XMP blocks they
    // hold, with offsets relative to `bytes`. When they cannot be parsed: one
    // unparsed Photoshop block. `depth`: how deeply these resources sit inside other
    // structures (refused past a few levels).
    static std::vector<MetadataBlock> read(std::span<const std::uint8_t> bytes, int depth = 0);

    // The resources without location: IPTC and XMP rewritten, Exif stripped in
    // place, a metadata resource that cannot be parsed left out, and the IPTC digest
    // brought up to date (or left out with the IPTC). Never longer; the same bytes
    // when nothing changes. None when the resources cannot be parsed.
    static std::optional<std::vector<std::uint8_t>> withoutLocation(std::span<const std::uint8_t> bytes,
                                                                    int depth = 0);

    PhotoshopResources() = delete;
};

}  // namespace kestrum
