#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "platform/image/decoded_image.h"

namespace kestrum {

// What the decoder found a file to hold, whatever its name says.
enum class ImageFileFormat { jpeg, png, gif, webp, heic, avif, tiff, jxl, svg, other };

// An image file opened for decoding with libvips and held open until the source is
// destroyed. libvips reads it through /proc/self/fd/N, a path of our own making: no
// part of the user's path can be read as loader options ("name.jpg[shrink=8]"), and
// loaders that cannot read from a stream still work. Only regular files are read
// (opened without blocking, so that a named pipe cannot hold the caller).
//
// Opening reads the header only; the pixels are decoded once, by `thumbnail`.
// libvips must be started first (VipsRuntime::ensureStarted).
class ImageSource {
public:
    // Throws ImageError (cannotRead) when the file cannot be opened or holds no image.
    explicit ImageSource(const std::filesystem::path& file);
    ~ImageSource();
    ImageSource(const ImageSource&) = delete;
    ImageSource& operator=(const ImageSource&) = delete;

    ImageFileFormat format() const;
    // In pixels, as stored (before any orientation is applied); 0 when unknown.
    std::int64_t width() const;
    std::int64_t height() const;
    // The decoded pixels' layout: channels (alpha included), whether one is alpha,
    // and bytes per channel (1 for 8-bit, 2 for 16-bit ...).
    int bands() const;
    bool hasAlpha() const;
    int sampleBytes() const;
    // The stored orientation tag, 1 (upright) ... 8; 1 when there is none. Any
    // other value is turned or mirrored by `thumbnail`.
    int orientation() const;
    // The Exif block (may start with "Exif\0\0") and the XMP packet the decoder
    // found; empty when none. Valid while the source lives.
    std::span<const std::uint8_t> exif() const;
    std::string_view xmp() const;

    // A path that reads the open file, for other libraries (exiv2).
    const std::filesystem::path& readPath() const;

    // The picture decoded at a longest side of at most `bound` (never enlarged),
    // shrunk while it loads and turned upright by its orientation tag. Throws
    // ImageError (cannotRead).
    DecodedImage thumbnail(int bound) const;

private:
    struct Header;
    std::unique_ptr<Header> header_;
};

}  // namespace kestrum
