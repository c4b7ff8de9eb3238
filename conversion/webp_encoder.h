#pragma once

#include <cstdint>
#include <span>
#include <stop_token>
#include <vector>

#include "base/typed_error.h"

namespace kestrum {

// 8-bit sRGB pixels, 4 bytes a pixel in the order R, G, B, A, rows of width * 4
// bytes with no padding.
struct RgbaPixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bytes;
    // Declared without alpha: the fourth byte is ignored.
    bool opaque = true;
    // Colour already multiplied by alpha (as a drawing context leaves it); libwebp
    // wants straight colour, so such pixels are un-premultiplied first.
    bool premultiplied = false;
};

// Lossy WebP through libwebp. The file it makes carries no metadata.
class WebPEncoder {
public:
    enum class ErrorCode { encodeFailed, setupFailed };
    using EncodeError = TypedError<ErrorCode>;

    // The largest side libwebp accepts.
    static constexpr int maxSide = 16383;

    // Quality 0 ... 1; a stop request aborts the encoder (encodeFailed).
    static std::vector<std::uint8_t> encode(RgbaPixels pixels, double quality, std::stop_token stop = {});

    // libwebp's 0 ... 100 quality: at most 1.0 times 100; below 0.1 or NaN gives 10.
    static float libwebpQuality(double quality);

    // In place, for pixels whose alpha is neither 0 nor 255:
    // c = min(255, (c * 255 + a / 2) / a) for each of R, G and B.
    static void unpremultiply(std::span<std::uint8_t> rgba);

    static EncodeError encodeFailed(int code);
    static EncodeError setupFailed();

    WebPEncoder() = delete;
};

}  // namespace kestrum
