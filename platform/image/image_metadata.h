#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace kestrum {

// The Exif, IPTC and XMP of one image, read and written with exiv2, for re-encoded
// files (location is removed from originals block by block, without exiv2). exiv2
// writes JPEG, PNG and TIFF; it reads HEIF and AVIF too. A value: copies are
// independent. Which tags a converted file keeps is the caller's choice, made
// through the filters below.
class ImageMetadata {
public:
    // An Exif tag by its directory, as exiv2 groups them ("Image" for the main
    // directory, "Photo" for the Exif directory, "GPSInfo", "Thumbnail" ...), and
    // its name ("Make").
    using ExifFilter = std::function<bool(std::string_view group, std::string_view tag)>;
    // An XMP property by its name without the namespace ("GPSLatitude").
    using XmpFilter = std::function<bool(std::string_view property)>;
    // An IPTC dataset by its record and number (2:90 is the city).
    using IptcFilter = std::function<bool(std::uint16_t record, std::uint16_t dataset)>;

    ImageMetadata();
    ~ImageMetadata();
    ImageMetadata(const ImageMetadata& other);
    ImageMetadata& operator=(const ImageMetadata& other);
    ImageMetadata(ImageMetadata&&) noexcept;
    ImageMetadata& operator=(ImageMetadata&&) noexcept;

    // What exiv2 can read of the file; empty when it cannot read it. Never fails.
    static ImageMetadata read(const std::filesystem::path& file);

    // Fills in Exif or XMP that exiv2 could not find in the file but a decoder did
    // (a PNG's eXIf chunk, for example). The Exif bytes may start with "Exif\0\0".
    void addExifIfMissing(std::span<const std::uint8_t> exif);
    void addXmpIfMissing(std::string_view packet);

    bool anyExif(const ExifFilter& filter) const;
    bool anyXmp(const XmpFilter& filter) const;
    bool anyIptc(const IptcFilter& filter) const;

    // Keeps the Exif tags that `keep` accepts, each once (exiv2 can read a PNG's
    // Exif twice; a file must not get two of a tag).
    void keepExif(const ExifFilter& keep);
    void clearXmp();
    void removeIptc(const IptcFilter& remove);
    // The main directory's orientation tag.
    void setOrientation(std::uint16_t orientation);

    // The Exif as a TIFF structure ("II*\0" ...); empty when there is none.
    std::vector<std::uint8_t> exifBytes() const;

    // An encoded JPEG, PNG or TIFF with this value's Exif, IPTC and XMP in place of
    // its own; the encoder's own main-directory tags that describe the pixels
    // (structure, profile) stay unless this value has them. Throws ImageError
    // (cannotWrite) when exiv2 cannot write it.
    std::vector<std::uint8_t> writtenInto(std::span<const std::uint8_t> encoded) const;
    // The same for an encoded TIFF file, in place, without reading its pixel data:
    // the metadata is appended with a new first directory (graftTiffTags).
    void writeInto(const std::filesystem::path& file) const;

private:
    struct Data;
    std::unique_ptr<Data> data_;
};

}  // namespace kestrum
