#include "conversion/webp_encoder.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <webp/encode.h>

#include "base/cancelled_error.h"

namespace kestrum {

namespace {

// Frees what libwebp allocated on every path.
struct PictureGuard {
    WebPPicture* picture;
    ~PictureGuard() { WebPPictureFree(picture); }
};

struct WriterGuard {
    WebPMemoryWriter* writer;
    ~WriterGuard() { WebPMemoryWriterClear(writer); }
};

int abortWhenStopped(int, const WebPPicture* picture) {
    const auto* stop = static_cast<const std::stop_token*>(picture->user_data);
    return stop->stop_requested() ? 0 : 1;
}

}  // namespace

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
    if (pixels.width > maxSide || pixels.height > maxSide) throw encodeFailed(VP8_ENC_ERROR_BAD_DIMENSION);
    if (!pixels.opaque && pixels.premultiplied) unpremultiply(pixels.bytes);

    WebPConfig config;
    if (!WebPConfigInit(&config)) throw setupFailed();
    config.quality = libwebpQuality(quality);
    config.method = 4;
    config.use_sharp_yuv = 1;

    WebPPicture picture;
    if (!WebPPictureInit(&picture)) throw setupFailed();
    PictureGuard pictureGuard{&picture};
    picture.use_argb = 1;
    picture.width = pixels.width;
    picture.height = pixels.height;
    const int stride = pixels.width * 4;
    const int imported = pixels.opaque ? WebPPictureImportRGBX(&picture, pixels.bytes.data(), stride)
                                       : WebPPictureImportRGBA(&picture, pixels.bytes.data(), stride);
    if (!imported) throw setupFailed();
    // The RGBA copy is no longer needed while libwebp works on its own.
    std::vector<std::uint8_t>().swap(pixels.bytes);

    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    WriterGuard writerGuard{&writer};
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    if (stop.stop_possible()) {
        picture.progress_hook = abortWhenStopped;
        picture.user_data = &stop;
    }

    if (!WebPEncode(&config, &picture)) {
        if (picture.error_code == VP8_ENC_ERROR_USER_ABORT && stop.stop_requested()) throw CancelledError();
        throw encodeFailed(static_cast<int>(picture.error_code));
    }
    return std::vector<std::uint8_t>(writer.mem, writer.mem + writer.size);
}

}  // namespace kestrum
