#pragma once

#include <cstdint>
#include <span>
#include <stop_token>
#include <vector>

#include "base/typed_error.h"
#include "platform/image/pixel_rows.h"
#include "platform/image/rgba_pixels.h"
#include "platform/image/webp_codec.h"

namespace kestrum {

// Lossy WebP through libwebp (the platform's WebPCodec): quality, colour and
// settings as photos want them. The file it makes carries no metadata.
class WebPEncoder {
public:
    enum class ErrorCode { encodeFailed, setupFailed };
    using EncodeError = TypedError<ErrorCode>;

    // The largest side libwebp accepts.
    static constexpr int maxSide = WebPCodec::maxSide;
    // libwebp keeps the coded tokens of the whole picture before it writes them,
    // as many as the picture has detail (up to 30 bytes a pixel for noise). Larger
    // pictures than the high level makes are written in libwebp's low-memory mode
    // (about 13 bytes a pixel whatever they hold, files about 2% larger); these and
    // smaller ones are written as they always were.
    static constexpr std::int64_t lowMemoryAbovePixels = std::int64_t{4096} * 4096;

    // Quality 0 ... 1; a stop request aborts the encoder (CancelledError).
    static std::vector<std::uint8_t> encode(RgbaPixels pixels, double quality, std::stop_token stop = {});
    // The same for straight RGB or RGBA rows as a decoder hands them over, with the
    // file's bytes going to `out` as libwebp writes them. What the rows and `out`
    // throw passes unchanged.
    static void encode(PixelRows pixels, double quality, std::stop_token stop, const ByteSink& out);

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
