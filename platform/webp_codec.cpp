/*
 * Encodes an image that arrives in bands of rows to lossy WebP and hands the result piece by piece
 * to a byte sink. encode() fills an ARGB picture band by band, converts it to YUV planes and gives
 * the encoder a copy of those planes alone. libwebp calls writeBytes and abortWhenStopped back
 * with pointers to locals of encode(), which stay valid until WebPEncode returns. A stop request
 * is looked at before each band is packed and, while encoding, in the progress hook.
 */
#include "platform/webp_codec.h"

#include <string>

#include <webp/encode.h>

#include "base/cancelled_error.h"
#include "platform/callback_guard.h"

namespace kestrum {

namespace {

// The header spells the limit as a plain number; this stops the build if it ever differs from
// libwebp's own.
static_assert(WebPCodec::maxSide == WEBP_MAX_DIMENSION);

// Frees what libwebp allocated on every path.
struct PictureGuard {
    WebPPicture* picture;
    ~PictureGuard() { WebPPictureFree(picture); }
};

struct Writer {
    const ByteSink* out;
    CallbackGuard guard;
};

// A 0 makes WebPEncode give up. An exception from the sink must not unwind through libwebp's C
// frames, so the guard holds it until encode() rethrows it.
int writeBytes(const std::uint8_t* data, size_t size, const WebPPicture* picture) {
    auto* writer = static_cast<Writer*>(picture->custom_ptr);
    return writer->guard.run([&] { (*writer->out)(std::span(data, size)); }) ? 1 : 0;
}

int abortWhenStopped(int, const WebPPicture* picture) {
    const auto* stop = static_cast<const std::stop_token*>(picture->user_data);
    return stop->stop_requested() ? 0 : 1;
}

// Packs RGB or RGBA rows into libwebp's ARGB words, as WebPPictureImportRGB and
// WebPPictureImportRGBA would (alpha 0xff for RGB).
void packRows(WebPPicture& picture, const PixelBand& band, int channels) {
    for (int row = 0; row < band.rows; ++row) {
        const std::uint8_t* in = band.row(row);
        // argb_stride counts 32-bit words, not bytes. Row 3 of a band with top 16 lands in picture
        // row 19.
        std::uint32_t* argb = picture.argb + static_cast<std::size_t>(band.top + row) * picture.argb_stride;
        for (int x = 0; x < picture.width; ++x, in += channels) {
            const std::uint32_t alpha = channels == 4 ? in[3] : 0xFFU;
            // The RGB bytes 0x12, 0x34, 0x56 become 0xFF123456.
            argb[x] = (alpha << 24) | (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
        }
    }
}

}  // namespace

// The text leaves out the code of a set-up failure; code() still gives it.
WebPCodec::Failure::Failure(Step step, int code)
    : std::runtime_error(step == Step::setup ? std::string("libwebp: set-up failed")
                                             : "libwebp: encoding failed (code " + std::to_string(code) + ")"),
      step_(step),
      code_(code) {}

void WebPCodec::encode(PixelRows pixels, const Settings& settings, std::stop_token stop, const ByteSink& out) {
    if (pixels.width <= 0 || pixels.height <= 0 || (pixels.channels != 3 && pixels.channels != 4) || !pixels.read) {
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
    config.low_memory = settings.lowMemory ? 1 : 0;

    WebPPicture picture;
    if (!WebPPictureInit(&picture)) throw Failure(Failure::Step::setup, VP8_ENC_ERROR_INVALID_CONFIGURATION);
    PictureGuard pictureGuard{&picture};
    // Makes WebPPictureAlloc reserve ARGB words, which packRows fills, instead of YUV planes.
    picture.use_argb = 1;
    picture.width = pixels.width;
    picture.height = pixels.height;
    if (!WebPPictureAlloc(&picture)) throw Failure(Failure::Step::setup, picture.error_code);
    int delivered = 0;
    pixels.read([&](const PixelBand& band) {
        if (stop.stop_requested()) throw CancelledError();
        // Bands must follow each other from the top without gap or overlap: of 100 rows, after a
        // first band of 64 the next has top 64 and at most 36 rows.
        if (band.top != delivered || band.top + band.rows > picture.height) {
            throw Failure(Failure::Step::setup, VP8_ENC_ERROR_NULL_PARAMETER);
        }
        packRows(picture, band, pixels.channels);
        delivered += band.rows;
    });
    // A reader that ends early would leave the last rows unfilled.
    if (delivered != picture.height) throw Failure(Failure::Step::setup, VP8_ENC_ERROR_NULL_PARAMETER);
    pixels.read = nullptr;

    // WebPEncode would make the YUV planes itself, the same way, but keep the ARGB
    // words until the end: the encoder gets a copy of only the planes instead, and
    // the ARGB words go before it takes its own memory.
    const int converted = settings.sharpYuv ? WebPPictureSharpARGBToYUVA(&picture)
                                            : WebPPictureARGBToYUVA(&picture, WEBP_YUV420);
    if (!converted) throw Failure(Failure::Step::setup, picture.error_code);
    // The conversion has set use_argb to 0, so the copy allocates YUV planes only.
    WebPPicture planes;
    if (!WebPPictureCopy(&picture, &planes)) throw Failure(Failure::Step::setup, VP8_ENC_ERROR_OUT_OF_MEMORY);
    PictureGuard planesGuard{&planes};
    // This also clears the picture's pointers, so pictureGuard finds nothing left to free.
    WebPPictureFree(&picture);

    Writer writer{&out, {}};
    planes.writer = writeBytes;
    planes.custom_ptr = &writer;
    if (stop.stop_possible()) {
        planes.progress_hook = abortWhenStopped;
        planes.user_data = &stop;
    }

    if (!WebPEncode(&config, &planes)) {
        // The sink's own exception comes first; otherwise the caller would see only libwebp's
        // write error.
        writer.guard.rethrowIfFailed();
        if (planes.error_code == VP8_ENC_ERROR_USER_ABORT && stop.stop_requested()) throw CancelledError();
        throw Failure(Failure::Step::encode, static_cast<int>(planes.error_code));
    }
}

}  // namespace kestrum
