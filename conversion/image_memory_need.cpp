#include "conversion/image_memory_need.h"

#include <algorithm>

namespace kestrum {

namespace {

constexpr std::int64_t kMiB = std::int64_t{1} << 20;

// The conversion's own state: libvips' pipeline and threads, exiv2, the encoder's
// set-up (measured: 15 MiB for a 50-megapixel JPEG read and written a band at a
// time).
constexpr std::int64_t kPipeline = 32 * kMiB;

// libvips' line buffers hold up to 256 rows of the widest stage, about 10 bytes a
// pixel in all (measured: 160 MiB for a picture 65000 pixels wide, 1.5 GiB for one
// 1000000 wide and 200 high).
std::int64_t lineBuffers(std::int64_t width, std::int64_t height) {
    return width * std::min<std::int64_t>(height, 256) * 10;
}

// Bytes per pixel that a decoder holding the whole picture takes for 8-bit RGB
// (measured at 50 megapixels: HEIF 7.9, WebP 8.1, GIF 6.5, JPEG XL 5.9), scaled
// by the decoded pixel's size.
std::int64_t wholeDecoder(const ImageMemoryNeed::Conversion& conversion) {
    double perPixel = 0;
    switch (conversion.source) {
        case ImageFileFormat::heic:
        case ImageFileFormat::avif: perPixel = 8.5; break;
        case ImageFileFormat::webp: perPixel = 8.5; break;
        case ImageFileFormat::gif: perPixel = 7.0; break;
        case ImageFileFormat::jxl: perPixel = 6.5; break;
        default: return 0;
    }
    const double pixelBytes = std::max(1, conversion.sourceBands) * std::max(1, conversion.sourceSampleBytes);
    const double pixels = static_cast<double>(conversion.sourceWidth) * static_cast<double>(conversion.sourceHeight);
    return static_cast<std::int64_t>(pixels * perPixel * std::max(1.0, pixelBytes / 3.0));
}

// Bytes per written pixel that an encoder holding the whole picture takes, noise
// at the top quality (measured at 50 and 200 megapixels: WebP 16.0, with alpha
// 32.6; HEIC 22.2, with alpha 25.5; AVIF 21.6, with alpha 24.9).
double wholeEncoder(ImageFormat target, bool alpha) {
    switch (target) {
        case ImageFormat::webp: return alpha ? 34 : 17;
        case ImageFormat::heic: return alpha ? 27 : 23;
        case ImageFormat::avif: return alpha ? 26 : 23;
        default: return 0;
    }
}

}  // namespace

std::int64_t ImageMemoryNeed::decoding(const Conversion& conversion) {
    std::int64_t bytes = kPipeline + lineBuffers(std::max(conversion.sourceWidth, conversion.width),
                                                 std::max(conversion.sourceHeight, conversion.height));
    bytes += wholeDecoder(conversion);
    // libvips turns the decoded 8-bit picture in memory.
    if (conversion.turned) bytes += conversion.width * conversion.height * (conversion.alpha ? 4 : 3);
    return bytes;
}

std::int64_t ImageMemoryNeed::encoding(const Conversion& conversion) {
    const double pixels = static_cast<double>(conversion.width) * static_cast<double>(conversion.height);
    return static_cast<std::int64_t>(pixels * wholeEncoder(conversion.target, conversion.alpha));
}

}  // namespace kestrum
