/*
 * Prepares pixels and settings for WebPCodec and translates its failures. The RgbaPixels overload
 * checks the buffer, makes its alpha straight and wraps it as a single band of rows, then calls
 * the PixelRows overload, which chooses the settings and runs the codec. Output arrives through a
 * byte sink, which the first overload uses to fill a vector.
 */
#include "conversion/webp_encoder.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace kestrum {

WebPEncoder::EncodeError WebPEncoder::encodeFailed(int code) {
    return EncodeError(ErrorCode::encodeFailed, "WebP encoding failed (code " + std::to_string(code) + ").");
}

WebPEncoder::EncodeError WebPEncoder::setupFailed() {
    return EncodeError(ErrorCode::setupFailed, "Couldn't prepare the WebP encoder.");
}

float WebPEncoder::libwebpQuality(double quality) {
    // NaN needs its own test: it compares false with 0.1 and would pass through std::min
    // unchanged.
    if (std::isnan(quality) || quality < 0.1) return 10.0F;
    return static_cast<float>(std::min(quality, 1.0) * 100.0);
}

void WebPEncoder::unpremultiply(std::span<std::uint8_t> rgba) {
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        const unsigned a = rgba[i + 3];
        // Alpha 0 would divide by zero, and at 255 the colour is already straight.
        if (a == 0 || a == 255) continue;
        for (std::size_t c = 0; c < 3; ++c) {
            // Adding a / 2 rounds to nearest: colour 64 at alpha 128 gives (16320 + 64) / 128 =
            // 128. A colour above its alpha, such as 200 at 128, gives 398 and is capped at 255.
            const unsigned value = (rgba[i + c] * 255U + a / 2) / a;
            rgba[i + c] = static_cast<std::uint8_t>(std::min(value, 255U));
        }
    }
}

std::vector<std::uint8_t> WebPEncoder::encode(RgbaPixels pixels, double quality, std::stop_token stop) {
    const auto expected = static_cast<std::size_t>(std::max(pixels.width, 0)) *
                          static_cast<std::size_t>(std::max(pixels.height, 0)) * 4;
    // The loops and the band below trust the dimensions, so a buffer of any other length is
    // refused first.
    if (pixels.width <= 0 || pixels.height <= 0 || pixels.bytes.size() != expected) throw setupFailed();
    if (pixels.opaque) {
        // Declared without alpha: whatever the fourth byte holds is ignored.
        for (std::size_t i = 3; i < pixels.bytes.size(); i += 4) pixels.bytes[i] = 255;
    } else if (pixels.premultiplied) {
        unpremultiply(pixels.bytes);
    }
    PixelRows rows;
    rows.width = pixels.width;
    rows.height = pixels.height;
    rows.channels = 4;
    rows.read = [&](const PixelBandSink& sink) {
        // The band points into `pixels`, which must stay alive and unchanged until the encode call
        // below returns.
        sink(PixelBand{0, pixels.height, pixels.bytes.data(), static_cast<std::size_t>(pixels.width) * 4});
    };
    std::vector<std::uint8_t> bytes;
    encode(std::move(rows), quality, std::move(stop), [&](std::span<const std::uint8_t> written) {
        bytes.insert(bytes.end(), written.begin(), written.end());
    });
    return bytes;
}

void WebPEncoder::encode(PixelRows pixels, double quality, std::stop_token stop, const ByteSink& out) {
    WebPCodec::Settings settings;
    settings.quality = libwebpQuality(quality);
    settings.method = 4;
    settings.sharpYuv = true;
    // Widened before multiplying, so large sides do not overflow int. Exactly 4096x4096 still uses
    // the normal mode.
    settings.lowMemory = std::int64_t{pixels.width} * pixels.height > lowMemoryAbovePixels;
    try {
        WebPCodec::encode(std::move(pixels), settings, std::move(stop), out);
    } catch (const WebPCodec::Failure& failure) {
        if (failure.step() == WebPCodec::Failure::Step::setup) throw setupFailed();
        throw encodeFailed(failure.code());
    }
}

}  // namespace kestrum
