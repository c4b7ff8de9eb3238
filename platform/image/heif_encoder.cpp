/*
 * Copies rows into one libheif RGB or RGBA plane, codes that plane with x265 or aom, and writes
 * the finished file to the caller's sink. Raw pointers from libheif go into an Owned pointer right
 * after the call that made them is checked, so an exception at a later step still releases them.
 * The steps build on each other: encoder settings, plane, rows and profile come before coding,
 * Exif needs the coded picture's handle, and writing comes last.
 */
#include "platform/image/heif_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include <libheif/heif.h>

#include "platform/image/callback_guard.h"
#include "platform/image/image_error.h"

namespace kestrum {

namespace {

// libheif reports failure by value; the step name goes into the message to show which call failed,
// and a null message text is replaced by "error".
void check(heif_error error, const char* step) {
    if (error.code != heif_error_Ok) {
        throw ImageError(ImageErrorCode::cannotWrite,
                         std::string("libheif: ") + step + ": " + (error.message ? error.message : "error"));
    }
}

// One overload per libheif type lets Owned<T> pick the matching release function at compile time.
struct Deleter {
    void operator()(heif_context* context) const { heif_context_free(context); }
    void operator()(heif_image* image) const { heif_image_release(image); }
    void operator()(heif_encoder* encoder) const { heif_encoder_release(encoder); }
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
    void operator()(heif_encoding_options* options) const { heif_encoding_options_free(options); }
};
template <class T>
using Owned = std::unique_ptr<T, Deleter>;

// Travels through libheif as the callback's untyped userdata. It only points at the sink, so both
// must live until heif_context_write returns.
struct Writer {
    const ByteSink* out;
    CallbackGuard guard;
};

// The sink runs inside the guard because a C++ exception must not unwind through libheif's C
// callback. When run returns false libheif gets an error code instead, and encode then asks the
// guard for the real failure.
heif_error writeBytes(heif_context*, const void* data, size_t size, void* userdata) {
    auto* writer = static_cast<Writer*>(userdata);
    if (writer->guard.run([&] { (*writer->out)(std::span(static_cast<const std::uint8_t*>(data), size)); })) {
        return heif_error{heif_error_Ok, heif_suberror_Unspecified, "Success"};
    }
    return heif_error{heif_error_Encoding_error, heif_suberror_Cannot_write_output_data, "write failed"};
}

}  // namespace

// The input is taken by value, so clearing pixels.read below lets go of this call's own copy of
// the reader; a caller that keeps another copy keeps what it holds alive.
void HeifEncoder::encode(Input input, Codec codec, double quality, int threads, const ByteSink& out) {
    PixelRows& pixels = input.pixels;
    const bool hasAlpha = pixels.channels == 4;
    if (pixels.width <= 0 || pixels.height <= 0 || (pixels.channels != 3 && !hasAlpha) || !pixels.read) {
        throw ImageError(ImageErrorCode::cannotWrite, "libheif: bad pixel buffer");
    }
    threads = std::max(1, threads);

    Owned<heif_context> context(heif_context_alloc());
    heif_encoder* rawEncoder = nullptr;
    check(heif_context_get_encoder_for_format(
              context.get(), codec == Codec::hevc ? heif_compression_HEVC : heif_compression_AV1, &rawEncoder),
          "no encoder");
    Owned<heif_encoder> encoder(rawEncoder);
    // Rounded, not truncated: 0.29 * 100 is slightly below 29 in floating point and would become
    // 28. Values outside the range are clamped, so 1.7 gives 100.
    const int percent = static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100.0));
    check(heif_encoder_set_lossy_quality(encoder.get(), percent), "quality");
    if (codec == Codec::hevc) {
        check(heif_encoder_set_parameter_string(encoder.get(), "preset", hevcPreset), "preset");
        // One picture is one frame: one frame thread, and a pool of this image's share.
        const std::string pool = std::to_string(threads);
        check(heif_encoder_set_parameter_string(encoder.get(), "x265:pools", pool.c_str()), "pools");
        check(heif_encoder_set_parameter_string(encoder.get(), "x265:frame-threads", "1"), "frame threads");
    } else {
        check(heif_encoder_set_parameter_integer(encoder.get(), "speed", av1Speed), "speed");
        check(heif_encoder_set_parameter_integer(encoder.get(), "threads", threads), "threads");
    }

    heif_image* rawImage = nullptr;
    check(heif_image_create(pixels.width, pixels.height, heif_colorspace_RGB,
                            hasAlpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &rawImage),
          "image");
    Owned<heif_image> image(rawImage);
    check(heif_image_add_plane(image.get(), heif_channel_interleaved, pixels.width, pixels.height, 8), "plane");
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    if (plane == nullptr) throw ImageError(ImageErrorCode::cannotWrite, "libheif: no plane");
    // The bytes to copy per row, 6144 for 2048 RGB pixels. The plane's stride may be larger
    // through padding, so rows are placed by stride but copied by this size.
    const auto rowBytes = static_cast<std::size_t>(pixels.width) * pixels.channels;
    int delivered = 0;
    // Bands must follow each other without gaps or overlap: at height 100, after rows 0 to 63 the
    // next band must start at 64 and hold at most 36 rows. This also keeps the copy inside the
    // plane.
    pixels.read([&](const PixelBand& band) {
        if (band.top != delivered || band.top + band.rows > pixels.height) {
            throw ImageError(ImageErrorCode::cannotWrite, "libheif: rows out of order");
        }
        for (int row = 0; row < band.rows; ++row) {
            std::memcpy(plane + static_cast<std::size_t>(band.top + row) * stride, band.row(row), rowBytes);
        }
        delivered += band.rows;
    });
    // A reader that stops early without throwing would otherwise leave the bottom of the plane
    // unfilled.
    if (delivered != pixels.height) throw ImageError(ImageErrorCode::cannotWrite, "libheif: rows missing");
    // The decoder and what it holds are not needed while the encoder works.
    pixels.read = nullptr;
    if (!pixels.iccProfile.empty()) {
        check(heif_image_set_raw_color_profile(image.get(), "prof", pixels.iccProfile.data(), pixels.iccProfile.size()),
              "colour profile");
    }

    Owned<heif_encoding_options> options(heif_encoding_options_alloc());
    heif_image_handle* rawHandle = nullptr;
    check(heif_context_encode_image(context.get(), image.get(), encoder.get(), options.get(), &rawHandle), "encode");
    Owned<heif_image_handle> handle(rawHandle);
    // The context holds the coded picture now.
    image.reset();
    encoder.reset();
    if (!input.exif.empty()) {
        check(heif_context_add_exif_metadata(context.get(), handle.get(), input.exif.data(),
                                             static_cast<int>(input.exif.size())),
              "exif");
    }

    Writer sink{&out, {}};
    heif_writer writer{};
    writer.writer_api_version = 1;
    writer.write = writeBytes;
    // The result is kept, not checked at once: if the sink threw, its own exception must reach the
    // caller before libheif's general "write failed" does.
    const heif_error written = heif_context_write(context.get(), &writer, &sink);
    sink.guard.rethrowIfFailed();
    check(written, "write");
}

}  // namespace kestrum
