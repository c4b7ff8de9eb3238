#include "platform/webp_codec.h"

#include <algorithm>
#include <string>

#include <webp/encode.h>

#include "base/cancelled_error.h"

namespace kestrum {

namespace {

static_assert(WebPCodec::maxSide == WEBP_MAX_DIMENSION);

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

WebPCodec::Failure::Failure(Step step, int code)
    : std::runtime_error(step == Step::setup ? std::string("libwebp: set-up failed")
                                             : "libwebp: encoding failed (code " + std::to_string(code) + ")"),
      step_(step),
      code_(code) {}

std::vector<std::uint8_t> WebPCodec::encode(RgbaPixels pixels, const Settings& settings, std::stop_token stop) {
    const auto expected = static_cast<std::size_t>(std::max(pixels.width, 0)) *
                          static_cast<std::size_t>(std::max(pixels.height, 0)) * 4;
    if (pixels.width <= 0 || pixels.height <= 0 || pixels.bytes.size() != expected) {
        throw Failure(Failure::Step::setup, VP8_ENC_ERROR_NULL_PARAMETER);
    }
    if (pixels.width > maxSide || pixels.height > maxSide) {
        throw Failure(Failure::Step::encode, VP8_ENC_ERROR_BAD_DIMENSION);
    }

    WebPConfig config;
    if (!WebPConfigInit(&config)) throw Failure(Failure::Step::setup, VP8_ENC_ERROR_INVALID_CONFIGURATION);
    config.quality = settings.quality;
    config.method = settings.method;
    config.use_sharp_yuv = settings.sharpYuv ? 1 : 0;

    WebPPicture picture;
    if (!WebPPictureInit(&picture)) throw Failure(Failure::Step::setup, VP8_ENC_ERROR_INVALID_CONFIGURATION);
    PictureGuard pictureGuard{&picture};
    picture.use_argb = 1;
    picture.width = pixels.width;
    picture.height = pixels.height;
    const int stride = pixels.width * 4;
    const int imported = pixels.opaque ? WebPPictureImportRGBX(&picture, pixels.bytes.data(), stride)
                                       : WebPPictureImportRGBA(&picture, pixels.bytes.data(), stride);
    if (!imported) throw Failure(Failure::Step::setup, picture.error_code);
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
        throw Failure(Failure::Step::encode, static_cast<int>(picture.error_code));
    }
    return std::vector<std::uint8_t>(writer.mem, writer.mem + writer.size);
}

}  // namespace kestrum
