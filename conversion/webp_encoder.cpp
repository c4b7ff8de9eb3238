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
    if (std::isnan(quality) || quality < 0.1) return 10.0F;
    return static_cast<float>(std::min(quality, 1.0) * 100.0);
}

void WebPEncoder::unpremultiply(std::span<std::uint8_t> rgba) {
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        const unsigned a = rgba[i + 3];
        if (a == 0 || a == 255) continue;
        for (std::size_t c = 0; c < 3; ++c) {
            const unsigned value = (rgba[i + c] * 255U + a / 2) / a;
            rgba[i + c] = static_cast<std::uint8_t>(std::min(value, 255U));
        }
    }
}

std::vector<std::uint8_t> WebPEncoder::encode(RgbaPixels pixels, double quality, std::stop_token stop) {
    const auto expected = static_cast<std::size_t>(std::max(pixels.width, 0)) *
                          static_cast<std::size_t>(std::max(pixels.height, 0)) * 4;
    if (pixels.width <= 0 || pixels.height <= 0 || pixels.bytes.size() != expected) throw setupFailed();
    if (!pixels.opaque && pixels.premultiplied) unpremultiply(pixels.bytes);

    WebPCodec::Settings settings;
    settings.quality = libwebpQuality(quality);
    settings.method = 4;
    settings.sharpYuv = true;
    try {
        return WebPCodec::encode(std::move(pixels), settings, std::move(stop));
    } catch (const WebPCodec::Failure& failure) {
        if (failure.step() == WebPCodec::Failure::Step::setup) throw setupFailed();
        throw encodeFailed(failure.code());
    }
}

}  // namespace kestrum
