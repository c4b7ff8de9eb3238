#pragma once

#include <cstdint>
#include <span>

#include "platform/image/image_metadata.h"

namespace kestrum {

// What a converted photo keeps of its source's metadata, and where its location is.
class ImageMetadataRules {
public:
    // Location in what exiv2 and the decoder read: the Exif GPS directory, an XMP
    // property that names coordinates or a place, an IPTC place dataset.
    static bool hasLocation(const ImageMetadata& metadata);

    // Whether a photo file holds location anywhere, or a metadata block that cannot
    // be parsed (which may hold anything): every block of a JPEG, PNG, TIFF, WebP or
    // HEIF file as its own reader finds it, and `metadata` (what exiv2 and the
    // decoder read of it), which is all there is to go by for other files.
    static bool holdsLocation(std::span<const std::uint8_t> file, const ImageMetadata& metadata);

    // What a re-encoded image carries: the descriptive tags of the main directory
    // (camera, date, author, resolution), the Exif directory without maker notes and
    // pixel dimensions, IPTC, and unless `removeLocation` the GPS directory and
    // IPTC's place names. No XMP. Orientation 1: the pixels are already upright.
    static ImageMetadata forReencode(const ImageMetadata& source, bool removeLocation);

    ImageMetadataRules() = delete;
};

}  // namespace kestrum
