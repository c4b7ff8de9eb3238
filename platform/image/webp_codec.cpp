#include "platform/image/webp_codec.h"

#include <cstring>
#include <string>
#include <vector>

#include <webp/encode.h>

#include "base/cancelled_error.h"
#include "platform/image/callback_guard.h"

namespace kestrum {

namespace {

static_assert(WebPCodec::maxSide == WEBP_MAX_DIMENSION);

// Frees what libwebp allocated on every path.
struct PictureGuard {
    WebPPicture* picture;
    ~PictureGuard() { WebPPictureFree(picture); }
};

struct Writer {
    const ByteSink* out;
    CallbackGuard guard;
    // While set, the bytes are kept in `held` until they reach the VP8 frame header.
    bool holding = false;
    std::vector<std::uint8_t> held;
};

// True once `bytes`, a file from its RIFF header on, reach past the VP8 chunk's
// frame header: libwebp checks the first partition's size just before writing it.
bool pastFrameHeader(std::span<const std::uint8_t> bytes) {
    constexpr std::size_t riffHeader = 12;
    constexpr std::size_t chunkHeader = 8;
    constexpr std::size_t frameHeader = 10;
    std::size_t at = riffHeader;
    while (at + chunkHeader <= bytes.size()) {
        const std::uint8_t* chunk = bytes.data() + at;
        if (std::memcmp(chunk, "VP8 ", 4) == 0) return bytes.size() >= at + chunkHeader + frameHeader;
        const std::size_t size = chunk[4] | (chunk[5] << 8) | (chunk[6] << 16) | (std::size_t{chunk[7]} << 24);
        at += chunkHeader + size + (size & 1);
    }
    return false;
}

int writeBytes(const std::uint8_t* data, size_t size, const WebPPicture* picture) {
    auto* writer = static_cast<Writer*>(picture->custom_ptr);
    return writer->guard.run([&] {
        if (!writer->holding) {
            (*writer->out)(std::span(data, size));
            return;
        }
        writer->held.insert(writer->held.end(), data, data + size);
        if (!pastFrameHeader(writer->held)) return;
        writer->holding = false;
        (*writer->out)(writer->held);
        std::vector<std::uint8_t>().swap(writer->held);
    }) ? 1 : 0;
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
        std::uint32_t* argb = picture.argb + static_cast<std::size_t>(band.top + row) * picture.argb_stride;
        for (int x = 0; x < picture.width; ++x, in += channels) {
            const std::uint32_t alpha = channels == 4 ? in[3] : 0xFFU;
            argb[x] = (alpha << 24) | (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
        }
    }
}

}  // namespace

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
    picture.use_argb = 1;
    picture.width = pixels.width;
    picture.height = pixels.height;
    if (!WebPPictureAlloc(&picture)) throw Failure(Failure::Step::setup, picture.error_code);
    int delivered = 0;
    pixels.read([&](const PixelBand& band) {
        if (stop.stop_requested()) throw CancelledError();
        if (band.top != delivered || band.top + band.rows > picture.height) {
            throw Failure(Failure::Step::setup, VP8_ENC_ERROR_NULL_PARAMETER);
        }
        packRows(picture, band, pixels.channels);
        delivered += band.rows;
    });
    if (delivered != picture.height) throw Failure(Failure::Step::setup, VP8_ENC_ERROR_NULL_PARAMETER);
    pixels.read = nullptr;

    // WebPEncode would make the YUV planes itself, the same way, but keep the ARGB
    // words until the end: the encoder gets a copy of only the planes instead, and
    // the ARGB words go before it takes its own memory.
    const int converted = settings.sharpYuv ? WebPPictureSharpARGBToYUVA(&picture)
                                            : WebPPictureARGBToYUVA(&picture, WEBP_YUV420);
    if (!converted) throw Failure(Failure::Step::setup, picture.error_code);
    WebPPicture planes;
    if (!WebPPictureCopy(&picture, &planes)) throw Failure(Failure::Step::setup, VP8_ENC_ERROR_OUT_OF_MEMORY);
    PictureGuard planesGuard{&planes};
    WebPPictureFree(&picture);

    Writer writer{&out, {}, false, {}};
    planes.writer = writeBytes;
    planes.custom_ptr = &writer;
    if (stop.stop_possible()) {
        planes.progress_hook = abortWhenStopped;
        planes.user_data = &stop;
    }

    // Unlike its default mode, libwebp's low-memory mode does not simplify the
    // prediction modes of a large, detailed picture until they fit the first
    // partition's 512 KiB: it fails at the end, after writing the RIFF and chunk
    // headers. These are held back until the size has passed, and the encoder is
    // asked again with fewer bits for the modes (which steers methods 3 and up).
    const bool retry = settings.lowMemory && settings.method >= 3;
    const int partitionLimits[] = {0, 50, 100};
    for (int limit : partitionLimits) {
        config.partition_limit = limit;
        writer.holding = settings.lowMemory;
        writer.held.clear();
        if (WebPEncode(&config, &planes)) return;
        writer.guard.rethrowIfFailed();
        if (planes.error_code == VP8_ENC_ERROR_USER_ABORT && stop.stop_requested()) throw CancelledError();
        if (!retry || planes.error_code != VP8_ENC_ERROR_PARTITION0_OVERFLOW) break;
        planes.error_code = VP8_ENC_OK;
    }
    throw Failure(Failure::Step::encode, static_cast<int>(planes.error_code));
}

}  // namespace kestrum
