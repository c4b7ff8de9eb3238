#include "conversion/image_memory_need.h"

#include <algorithm>

#include "conversion/webp_encoder.h"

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

// Bytes per pixel that a decoder holding the whole picture takes for 8-bit RGB, its
// coded data included (measured on salt-and-pepper noise coded at quality 1.0, 12
// megapixels: HEIC 13.1, AVIF 13.8, WebP 9.0, GIF 6.1, JPEG XL 6.6), scaled by the
// decoded pixel's size.
std::int64_t wholeDecoder(const ImageMemoryNeed::Conversion& conversion) {
    double perPixel = 0;
    switch (conversion.source) {
        case ImageFileFormat::heic: perPixel = 14; break;
        case ImageFileFormat::avif: perPixel = 14.5; break;
        case ImageFileFormat::webp: perPixel = 9.5; break;
        case ImageFileFormat::gif: perPixel = 7; break;
        case ImageFileFormat::jxl: perPixel = 7; break;
        default: return 0;
    }
    const double pixelBytes = std::max(1, conversion.sourceBands) * std::max(1, conversion.sourceSampleBytes);
    const double pixels = static_cast<double>(conversion.sourceWidth) * static_cast<double>(conversion.sourceHeight);
    return static_cast<std::int64_t>(pixels * perPixel * std::max(1.0, pixelBytes / 3.0));
}

// Bytes per written pixel that an encoder holding the whole picture takes at its
// peak, its own copy of the picture included: salt-and-pepper noise at quality 1.0,
// where an encoder keeps the most (measured at 12 megapixels: WebP 33.5 with its
// token buffer, 12.7 in its low-memory mode, 33.4 with random alpha; HEIC 28.3, with
// alpha 31.0; AVIF 26.8, with alpha 36.1; at 50 to 200 megapixels the same or less).
double wholeEncoder(ImageFormat target, bool alpha, double pixels) {
    switch (target) {
        case ImageFormat::webp:
            return alpha || pixels <= static_cast<double>(WebPEncoder::lowMemoryAbovePixels) ? 35 : 14;
        case ImageFormat::heic: return alpha ? 33 : 30;
        case ImageFormat::avif: return alpha ? 38 : 28;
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
    return static_cast<std::int64_t>(pixels * wholeEncoder(conversion.target, conversion.alpha, pixels));
}

std::int64_t ImageMemoryNeed::total(const Conversion& conversion) {
    const std::int64_t decoder = decoding(conversion);
    const std::int64_t encoder = encoding(conversion);
    if (encoder == 0) return decoder;
    // The decoder fills the encoder's copy of the picture (at most 4 bytes a pixel)
    // and is let go before the encoder starts.
    const std::int64_t picture = conversion.width * conversion.height * 4;
    return std::max(decoder + picture, kPipeline + encoder);
}

}  // namespace kestrum
