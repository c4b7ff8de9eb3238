#pragma once

#include <memory>
#include <utility>

#include "platform/files/new_file.h"
#include "platform/image/pixel_rows.h"

namespace kestrum {

// A picture as libvips decodes it (ImageSource::thumbnail): upright, shrunk while
// it loads, with its colour profile and nothing else of the file's metadata.
//
// Its pixels are not held: they are decoded while an encoder takes them, a band of
// rows at a time, so a decoded image is encoded once (the file is read
// sequentially). Only a picture that must be turned is held whole, by libvips,
// while it is decoded.
//
// Errors: pixels that cannot be decoded throw ImageError (cannotRead); an encoder
// failure ImageError (cannotWrite) with the library's text; what the caller's sink
// or file throws (std::system_error, CancelledError) passes unchanged.
class DecodedImage {
public:
    int width() const;
    int height() const;
    bool hasAlpha() const;

    // The same picture with transparent areas filled with white.
    DecodedImage onWhite() const;

    // 8-bit sRGB without a profile: RGB when opaque, else RGBA with colour and
    // alpha apart (not premultiplied).
    PixelRows srgb() const;
    // RGB or RGBA; the profile is kept where it describes RGB pixels, otherwise
    // they are converted to sRGB.
    PixelRows rgbWithProfile() const;

    // The encoders write no metadata of their own but the colour profile.
    // `quality` 1 ... 100.
    void jpeg(int quality, const ByteSink& out) const;
    void png(const ByteSink& out) const;
    // LZW-compressed; TIFF's writer goes back in the file, so it writes to one.
    void tiffLzw(NewFile& out) const;

private:
    friend class ImageSource;
    struct Pixels;

    explicit DecodedImage(std::shared_ptr<const Pixels> pixels) : pixels_(std::move(pixels)) {}
    // Opens the file at `path` (ImageSource's own path to its open file).
    static DecodedImage thumbnail(const char* path, int bound);

    std::shared_ptr<const Pixels> pixels_;
};

}  // namespace kestrum
