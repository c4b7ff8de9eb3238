#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/rgba_pixels.h"

namespace kestrum {

// Interleaved 8-bit RGB or RGBA rows of width * channels bytes with no padding,
// and the colour profile that describes them (empty: sRGB).
struct RgbPixels {
    int width = 0;
    int height = 0;
    bool hasAlpha = false;
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> iccProfile;
};

// A picture decoded into memory by libvips (ImageSource::thumbnail), upright, with
// its colour profile and nothing else of the file's metadata. Every operation
// leaves it unchanged; copies share the pixels. The encoders write no metadata of
// their own but the colour profile; throws ImageError (cannotWrite) with the
// library's text.
class DecodedImage {
public:
    int width() const;
    int height() const;
    bool hasAlpha() const;

    // The same picture with transparent areas filled with white.
    DecodedImage onWhite() const;

    // sRGB, without a profile; an opaque picture gets alpha 255 and `opaque`. Colour
    // and alpha are kept apart (not premultiplied).
    RgbaPixels rgba() const;
    // RGB or RGBA; the profile is kept where it describes RGB pixels, otherwise
    // they are converted to sRGB.
    RgbPixels rgbWithProfile() const;

    // `quality` 1 ... 100.
    std::vector<std::uint8_t> jpeg(int quality) const;
    std::vector<std::uint8_t> png() const;
    // LZW-compressed.
    std::vector<std::uint8_t> tiffLzw() const;

private:
    friend class ImageSource;
    struct Pixels;

    explicit DecodedImage(std::shared_ptr<const Pixels> pixels) : pixels_(std::move(pixels)) {}
    // Decodes the file at `path` (ImageSource's own path to its open file).
    static DecodedImage thumbnail(const char* path, int bound);

    std::shared_ptr<const Pixels> pixels_;
};

}  // namespace kestrum
