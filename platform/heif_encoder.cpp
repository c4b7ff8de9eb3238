/*
 * Turns one interleaved 8-bit RGB or RGBA picture into the bytes of a HEIC or AVIF file held in
 * memory. The pixel buffer is checked first, then an encoder is configured, the rows are copied
 * into a libheif image, and the context encodes that image and writes itself out through a
 * callback. Each libheif status becomes an exception on failure, and the owning pointers then
 * release whatever was already allocated. No state is kept between calls.
 */
#include "platform/heif_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include <libheif/heif.h>

#include "platform/image_error.h"

namespace kestrum {

namespace {

// `step` names the failing stage in the exception text; a null message from libheif is replaced by
// "error".
void check(heif_error error, const char* step) {
    if (error.code != heif_error_Ok) {
        throw ImageError(ImageErrorCode::cannotWrite,
                         std::string("libheif: ") + step + ": " + (error.message ? error.message : "error"));
    }
}

// One overload per libheif type, so a single deleter picks the matching release function from the
// pointer's type.
struct Deleter {
    void operator()(heif_context* context) const { heif_context_free(context); }
    void operator()(heif_image* image) const { heif_image_release(image); }
    void operator()(heif_encoder* encoder) const { heif_encoder_release(encoder); }
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
    void operator()(heif_encoding_options* options) const { heif_encoding_options_free(options); }
};
template <class T>
using Owned = std::unique_ptr<T, Deleter>;

// Appends rather than assigns, so output delivered in several pieces still ends up whole and in
// order.
heif_error appendBytes(heif_context*, const void* data, size_t size, void* userdata) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(userdata);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "Success"};
}

}  // namespace

std::vector<std::uint8_t> HeifEncoder::encode(const Input& input, Codec codec, double quality, int threads) {
    const int channels = input.hasAlpha ? 4 : 3;
    const auto rowBytes = static_cast<std::size_t>(input.width) * channels;
    // The row copy below relies on this exact size: 2048 x 1000 RGB needs 6144 * 1000 bytes.
    // Non-positive dimensions are rejected before the product is compared.
    if (input.width <= 0 || input.height <= 0 || input.pixels.size() != rowBytes * input.height) {
        throw ImageError(ImageErrorCode::cannotWrite, "libheif: bad pixel buffer");
    }
    threads = std::max(1, threads);

    Owned<heif_context> context(heif_context_alloc());
    heif_encoder* rawEncoder = nullptr;
    check(heif_context_get_encoder_for_format(
              context.get(), codec == Codec::hevc ? heif_compression_HEVC : heif_compression_AV1, &rawEncoder),
          "no encoder");
    // Ownership is taken only after the check, once the pointer has been filled in.
    Owned<heif_encoder> encoder(rawEncoder);
    // libheif takes whole percents: 0.804 becomes 80, and 1.7 is clamped to 100.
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
    check(heif_image_create(input.width, input.height, heif_colorspace_RGB,
                            input.hasAlpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &rawImage),
          "image");
    Owned<heif_image> image(rawImage);
    check(heif_image_add_plane(image.get(), heif_channel_interleaved, input.width, input.height, 8), "plane");
    // libheif may pad its rows, so the stride can exceed rowBytes; copying row by row keeps the
    // picture from shearing.
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    if (plane == nullptr) throw ImageError(ImageErrorCode::cannotWrite, "libheif: no plane");
    for (int y = 0; y < input.height; ++y) {
        std::memcpy(plane + static_cast<std::size_t>(y) * stride, input.pixels.data() + y * rowBytes, rowBytes);
    }
    // The profile belongs to the image, so it has to be set before encoding.
    if (!input.iccProfile.empty()) {
        check(heif_image_set_raw_color_profile(image.get(), "prof", input.iccProfile.data(), input.iccProfile.size()),
              "colour profile");
    }

    Owned<heif_encoding_options> options(heif_encoding_options_alloc());
    heif_image_handle* rawHandle = nullptr;
    check(heif_context_encode_image(context.get(), image.get(), encoder.get(), options.get(), &rawHandle), "encode");
    Owned<heif_image_handle> handle(rawHandle);
    // Exif is attached to the encoded picture's handle, which exists only after encoding, and must
    // be added before the context is written.
    if (!input.exif.empty()) {
        check(heif_context_add_exif_metadata(context.get(), handle.get(), input.exif.data(),
                                             static_cast<int>(input.exif.size())),
              "exif");
    }

    std::vector<std::uint8_t> bytes;
    heif_writer writer{};
    writer.writer_api_version = 1;
    writer.write = appendBytes;
    check(heif_context_write(context.get(), &writer, &bytes), "write");
    return bytes;
}

}  // namespace kestrum
