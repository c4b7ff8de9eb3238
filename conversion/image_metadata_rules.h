#pragma once

#include <filesystem>

#include "platform/image_metadata.h"

namespace kestrum {

// What a converted photo keeps of its source's metadata, and where its location is.
class ImageMetadataRules {
public:
    // Location anywhere it is kept: the Exif GPS directory or an XMP GPS property.
    static bool hasLocation(const ImageMetadata& metadata);

    // What a re-encoded image carries: the descriptive tags of the main directory
    // (camera, date, author, resolution), the Exif directory without maker notes and
    // pixel dimensions, IPTC, and the GPS directory unless `removeLocation`. No XMP.
    // Orientation 1: the pixels are already upright.
    static ImageMetadata forReencode(const ImageMetadata& source, bool removeLocation);

    // Removes the Exif GPS directory, every other Exif tag named GPS... and every XMP
    // property named GPS... from a JPEG, PNG, TIFF or WebP file in place, without
    // touching its pixels. Throws ImageError when the file cannot be rewritten.
    static void stripLocation(const std::filesystem::path& file);

    ImageMetadataRules() = delete;
};

}  // namespace kestrum
