#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include <exiv2/exiv2.hpp>

namespace kestrum {

// The Exif, IPTC and XMP of one image, read and written with exiv2. exiv2 writes
// JPEG, PNG, TIFF and WebP; it reads HEIF and AVIF too.
class ImageMetadata {
public:
    // What exiv2 can read of the file; empty when it cannot read it. Never fails.
    static ImageMetadata read(const std::filesystem::path& file);

    // Fills in Exif or XMP that exiv2 could not find in the file but a decoder did
    // (a PNG's eXIf chunk, for example). The Exif bytes may start with "Exif\0\0".
    void addExifIfMissing(std::span<const std::uint8_t> exif);
    void addXmpIfMissing(std::string_view packet);

    // Location anywhere it is kept: the Exif GPS directory or an XMP GPS property.
    bool hasLocation() const;

    // What a re-encoded image carries: the descriptive tags of the main directory
    // (camera, date, author, resolution), the Exif directory without maker notes and
    // pixel dimensions, IPTC, and the GPS directory unless `removeLocation`. No XMP.
    // Orientation 1: the pixels are already upright.
    ImageMetadata forReencode(bool removeLocation) const;

    // The Exif as a TIFF structure ("II*\0" ...); empty when there is none.
    std::vector<std::uint8_t> exifBytes() const;

    // An encoded JPEG, PNG or TIFF with this value's Exif and IPTC in place of its
    // own and no XMP; its colour profile and image structure stay. Throws
    // std::runtime_error when exiv2 cannot write it.
    std::vector<std::uint8_t> writtenInto(std::span<const std::uint8_t> encoded) const;

    // Removes the Exif GPS directory and every XMP property named GPS... from a JPEG,
    // PNG, TIFF or WebP file in place, without touching its pixels. Throws
    // std::runtime_error when exiv2 cannot.
    static void stripLocation(const std::filesystem::path& file);

    const Exiv2::ExifData& exif() const { return exif_; }
    const Exiv2::XmpData& xmp() const { return xmp_; }

private:
    Exiv2::ExifData exif_;
    Exiv2::IptcData iptc_;
    Exiv2::XmpData xmp_;
};

}  // namespace kestrum
