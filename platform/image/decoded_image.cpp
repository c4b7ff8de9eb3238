/*
 * Decodes a picture through a libvips pipeline and hands its pixels to an encoder or a row reader.
 * thumbnail() builds the pipeline with a pass-through stage behind the decoder, and onWhite(),
 * srgb() and rgbWithProfile() add stages on top. Pixels flow when PixelRows::read or an encoder
 * method pulls them. A failure at that point may come from the decoder, the encoder or the
 * caller's sink; throwFailure() tells them apart by the DecodeWatch flag and the run's
 * CallbackGuard.
 */
#include "platform/image/decoded_image.h"

#include <atomic>
#include <span>
#include <string>
#include <string_view>

#include <vips/vips8>

#include "platform/image/callback_guard.h"
#include "platform/image/image_error.h"

namespace kestrum {

using vips::VImage;

namespace {

// Set when the decoder fails while an encoder takes the pixels, so that a
// damaged picture reads as unreadable rather than as an encoder failure.
struct DecodeWatch {
    // Atomic because libvips computes regions on worker threads, while the thread that started the
    // encoder reads the flag.
    std::atomic<bool> failed{false};
};

// Prepares the same rectangle of the input and points the output region at those pixels, so
// nothing is copied. When either call fails, the flag is set before -1 stops the pipeline.
int passBandOn(VipsRegion* out, void* sequence, void*, void* watch, gboolean*) {
    auto* in = static_cast<VipsRegion*>(sequence);
    if (vips_region_prepare(in, &out->valid) != 0 ||
        vips_region_region(out, in, &out->valid, out->valid.left, out->valid.top) != 0) {
        static_cast<DecodeWatch*>(watch)->failed = true;
        return -1;
    }
    return 0;
}

void deleteWatch(VipsImage*, gpointer watch) { delete static_cast<DecodeWatch*>(watch); }

// The decoded picture unchanged, with a watch on its decoding. The watch lives as
// long as the returned image.
VImage watched(const VImage& decoded, DecodeWatch*& watch) {
    VipsImage* in = decoded.get_image();
    VipsImage* out = vips_image_new();
    watch = new DecodeWatch;
    // Connected before any step that can fail, so releasing `out` on the error path frees the
    // watch too.
    g_signal_connect(out, "close", G_CALLBACK(deleteWatch), watch);
    // vips_object_local makes `out` drop one reference to `in` when it closes. get_image() only
    // lends the pointer, so that reference must be added first.
    g_object_ref(in);
    vips_object_local(out, in);
    // vips_start_one opens an input region for each thread, which passBandOn receives as
    // `sequence`; `in` and `watch` follow as its two client pointers.
    if (vips_image_pipelinev(out, VIPS_DEMAND_STYLE_THINSTRIP, in, nullptr) != 0 ||
        vips_image_generate(out, vips_start_one, passBandOn, vips_stop_one, in, watch) != 0) {
        g_object_unref(out);
        throw vips::VError();
    }
    // The VImage takes over the reference that vips_image_new returned.
    return VImage(out);
}

// The span views memory owned by the image, so it must not outlive it. The type is checked first
// because get_blob throws for a missing field.
std::span<const std::uint8_t> blobField(const VImage& image, const char* name) {
    if (image.get_typeof(name) == 0) return {};
    size_t length = 0;
    const void* data = image.get_blob(name, &length);
    return {static_cast<const std::uint8_t*>(data), data ? length : 0};
}

// For the C calls, which return a code instead of throwing. Copying also empties libvips' error
// buffer, so the text cannot reappear in a later message.
std::string takeVipsError() {
    char* text = vips_error_buffer_copy();
    std::string message = text ? text : "";
    g_free(text);
    while (!message.empty() && message.back() == '\n') message.pop_back();
    return "libvips: " + message;
}

ImageError cannotWrite(const vips::VError& error) {
    return ImageError(ImageErrorCode::cannotWrite, std::string("libvips: ") + error.what());
}

// libvips can leave the source's profile on pixels it has already converted (a
// CMYK profile on sRGB pixels); such a profile no longer describes them.
VImage withMatchingProfile(const VImage& image) {
    const auto icc = blobField(image, VIPS_META_ICC_NAME);
    if (icc.empty()) return image;
    // Bytes 16 to 19 of an ICC header name the colour space, padded to four letters. A shorter
    // profile gives an empty name, matches nothing below and is dropped.
    const std::string_view space =
        icc.size() >= 20 ? std::string_view(reinterpret_cast<const char*>(icc.data()) + 16, 4) : std::string_view();
    // Alpha is not a colour: RGBA has 4 bands, 3 of them colour, and still fits an "RGB " profile.
    const int colourBands = image.bands() - (image.has_alpha() ? 1 : 0);
    if ((colourBands == 3 && space == "RGB ") || (colourBands == 1 && space == "GRAY")) return image;
    // VImage handles share one underlying image, so the field is removed from a copy that other
    // holders do not see.
    VImage copy = image.copy();
    copy.remove(VIPS_META_ICC_NAME);
    return copy;
}

// A copy of the image without the metadata fields libvips would write itself;
// the colour profile stays.
VImage withoutMetadata(const VImage& image) {
    VImage copy = image.copy();
    // The names are copies in a null-terminated array, so removing fields during the walk leaves
    // the list intact.
    char** fields = vips_image_get_fields(copy.get_image());
    for (char** field = fields; field && *field; ++field) {
        const std::string_view name = *field;
        // libvips also keeps single EXIF tags in fields starting with "exif-", from which a writer
        // can rebuild the block, so these go as well.
        if (name == "exif-data" || name == "xmp-data" || name == "iptc-data" || name == "orientation" ||
            name.rfind("exif-", 0) == 0) {
            copy.remove(*field);
        }
    }
    g_strfreev(fields);
    return copy;
}

// Either sign is enough, the sample format or an interpretation whose scale runs to 65535.
bool isSixteenBit(const VImage& image) {
    return image.format() == VIPS_FORMAT_USHORT || image.interpretation() == VIPS_INTERPRETATION_RGB16 ||
           image.interpretation() == VIPS_INTERPRETATION_GREY16;
}

// 8-bit RGB or RGBA. A profile is kept only where it still describes the pixels
// (RGB kept as RGB); otherwise the pixels are converted to sRGB.
VImage eightBitRgb(VImage image, bool keepProfile) {
    const bool hasProfile = image.get_typeof(VIPS_META_ICC_NAME) != 0;
    const int colourBands = image.bands() - (image.has_alpha() ? 1 : 0);
    const bool rgb = colourBands == 3 && (image.interpretation() == VIPS_INTERPRETATION_sRGB ||
                                          image.interpretation() == VIPS_INTERPRETATION_RGB16 ||
                                          image.interpretation() == VIPS_INTERPRETATION_RGB);
    // Grey with a profile is converted even when keepProfile is set, because the result has three
    // colour bands that a grey profile would not describe. "embedded" makes the picture's own
    // profile the source of the conversion.
    if (hasProfile && !(keepProfile && rgb)) {
        image = image.icc_transform("srgb", VImage::option()->set("embedded", true)->set("depth", 8));
    } else {
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    }
    if (image.format() != VIPS_FORMAT_UCHAR) image = image.cast(VIPS_FORMAT_UCHAR);
    // icc_transform attaches its output profile to the result, so a profile can be present here
    // even after the conversion.
    if (!keepProfile && image.get_typeof(VIPS_META_ICC_NAME) != 0) {
        image = image.copy();
        image.remove(VIPS_META_ICC_NAME);
    }
    return image;
}

// What went wrong while pixels were taken: the caller's own error first, then a
// decoding failure, else the encoder's.
[[noreturn]] void throwFailure(const CallbackGuard& guard, const DecodeWatch* watch, std::string text) {
    // A throwing sink makes libvips fail as well, and the library's text would hide the real
    // cause.
    guard.rethrowIfFailed();
    if (watch != nullptr && watch->failed) throw ImageError(ImageErrorCode::cannotRead, std::move(text));
    throw ImageError(ImageErrorCode::cannotWrite, std::move(text));
}

// Passed through libvips as a void pointer. The sink is borrowed, and the reader lasts for a
// single read() call.
struct BandReader {
    const PixelBandSink* sink;
    CallbackGuard guard;
};

// Receives the bands in order from top to bottom. The pixel pointer is good for this call only, as
// libvips reuses the region's memory. Rows lie LSKIP bytes apart, which can be more than width
// times bands.
int readBand(VipsRegion* region, VipsRect* area, void* reader) {
    auto* bands = static_cast<BandReader*>(reader);
    const PixelBand band{area->top, area->height,
                         reinterpret_cast<const std::uint8_t*>(VIPS_REGION_ADDR(region, area->left, area->top)),
                         static_cast<std::size_t>(VIPS_REGION_LSKIP(region))};
    return bands->guard.run([&] { (*bands->sink)(band); }) ? 0 : -1;
}

// Where an encoder's bytes go: the caller's sink, or a file it may also read and
// seek in.
struct TargetContext {
    // jpeg() and png() set the sink, tiffLzw() the file; the other pointer stays null.
    const ByteSink* sink = nullptr;
    NewFile* file = nullptr;
    CallbackGuard guard;
};

gint64 targetWrite(VipsTargetCustom*, const void* data, gint64 length, gpointer context) {
    auto* target = static_cast<TargetContext*>(context);
    const std::span bytes(static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(length));
    const bool written = target->guard.run([&] {
        if (target->sink != nullptr) (*target->sink)(bytes);
        else target->file->write(bytes);
    });
    // The callee takes the whole block or throws, so there is no partial count to report.
    return written ? length : -1;
}

gint64 targetRead(VipsTargetCustom*, void* data, gint64 length, gpointer context) {
    auto* target = static_cast<TargetContext*>(context);
    std::size_t count = 0;
    // A sink cannot give bytes back, so without a file the read is refused with -1.
    const bool read = target->file != nullptr && target->guard.run([&] {
        count = target->file->read(std::span(static_cast<std::uint8_t*>(data), static_cast<std::size_t>(length)));
    });
    return read ? static_cast<gint64>(count) : -1;
}

gint64 targetSeek(VipsTargetCustom*, gint64 offset, int whence, gpointer context) {
    auto* target = static_cast<TargetContext*>(context);
    // Stays -1, the failure answer, when there is no file or the seek throws.
    gint64 position = -1;
    if (target->file != nullptr) target->guard.run([&] { position = target->file->seek(offset, whence); });
    return position;
}

// The signals hold the address of `context`, so it must outlive the target. The encoder methods
// keep it on their stack for the whole save.
vips::VTarget customTarget(TargetContext& context) {
    VipsTargetCustom* target = vips_target_custom_new();
    g_signal_connect(target, "write", G_CALLBACK(targetWrite), &context);
    g_signal_connect(target, "read", G_CALLBACK(targetRead), &context);
    g_signal_connect(target, "seek", G_CALLBACK(targetSeek), &context);
    return vips::VTarget(VIPS_TARGET(target));
}

}  // namespace

// Immutable and shared by copies of a DecodedImage and by the PixelRows made from it, which keeps
// the pipeline alive for each of them.
struct DecodedImage::Pixels {
    VImage image;
    // Owned by the pipeline `image` stands on.
    const DecodeWatch* watch;
};

DecodedImage DecodedImage::thumbnail(const char* path, int bound) {
    try {
        // `bound` limits both sides and VIPS_SIZE_DOWN forbids enlarging: with a bound of 1000,
        // 4000 x 3000 becomes 1000 x 750, while 400 x 300 keeps its size.
        const VImage image =
            VImage::thumbnail(path, bound, VImage::option()->set("height", bound)->set("size", VIPS_SIZE_DOWN));
        DecodeWatch* watch = nullptr;
        // The watch sits directly behind the decoder, so a failure in a stage added later does not
        // set its flag.
        const VImage decoded = watched(image, watch);
        return DecodedImage(std::make_shared<const Pixels>(Pixels{withMatchingProfile(decoded), watch}));
    } catch (const vips::VError& error) {
        throw ImageError(ImageErrorCode::cannotRead, std::string("libvips: ") + error.what());
    }
}

int DecodedImage::width() const { return pixels_->image.width(); }

int DecodedImage::height() const { return pixels_->image.height(); }

bool DecodedImage::hasAlpha() const { return pixels_->image.has_alpha(); }

DecodedImage DecodedImage::onWhite() const {
    const VImage& image = pixels_->image;
    if (!image.has_alpha()) return *this;
    try {
        // White and full opacity are the same number. In 8 bits, a sample of 100 with alpha 51
        // becomes (100 * 51 + 255 * 204) / 255 = 224.
        const double white = isSixteenBit(image) ? 65535.0 : 255.0;
        return DecodedImage(std::make_shared<const Pixels>(Pixels{
            image.flatten(VImage::option()->set("background", std::vector<double>{white})->set("max_alpha", white)),
            pixels_->watch}));
    } catch (const vips::VError& error) {
        throw cannotWrite(error);
    }
}

namespace {

PixelRows rowsOf(const VImage& image, std::shared_ptr<const void> keepAlive, const DecodeWatch* watch) {
    PixelRows rows;
    rows.width = image.width();
    rows.height = image.height();
    rows.channels = image.bands();
    const auto icc = blobField(image, VIPS_META_ICC_NAME);
    rows.iccProfile.assign(icc.begin(), icc.end());
    // The closure holds the image and the shared pixels, so rows can be read after the
    // DecodedImage is gone. `watch` is a bare pointer that stays valid through them.
    rows.read = [image, keepAlive = std::move(keepAlive), watch](const PixelBandSink& sink) {
        BandReader reader{&sink, {}};
        // Runs the pipeline and returns after the last band or a failure; `reader` can therefore
        // live on the stack.
        if (vips_sink_disc(image.get_image(), readBand, &reader) != 0) {
            throwFailure(reader.guard, watch, takeVipsError());
        }
    };
    return rows;
}

}  // namespace

PixelRows DecodedImage::srgb() const {
    try {
        // Builds the conversion without taking pixels; decoding errors surface later, from the
        // returned object's read.
        return rowsOf(eightBitRgb(pixels_->image, false), pixels_, pixels_->watch);
    } catch (const vips::VError& error) {
        throw cannotWrite(error);
    }
}

PixelRows DecodedImage::rgbWithProfile() const {
    try {
        return rowsOf(eightBitRgb(pixels_->image, true), pixels_, pixels_->watch);
    } catch (const vips::VError& error) {
        throw cannotWrite(error);
    }
}

void DecodedImage::jpeg(int quality, const ByteSink& out) const {
    TargetContext context;
    context.sink = &out;
    try {
        withoutMetadata(pixels_->image).jpegsave_target(customTarget(context), VImage::option()->set("Q", quality));
    } catch (const vips::VError& error) {
        // The exception has its own copy of the text. Left in the buffer, it would be joined to
        // the next libvips error.
        vips_error_clear();
        throwFailure(context.guard, pixels_->watch, std::string("libvips: ") + error.what());
    }
}

void DecodedImage::png(const ByteSink& out) const {
    TargetContext context;
    context.sink = &out;
    try {
        withoutMetadata(pixels_->image).pngsave_target(customTarget(context));
    } catch (const vips::VError& error) {
        vips_error_clear();
        throwFailure(context.guard, pixels_->watch, std::string("libvips: ") + error.what());
    }
}

void DecodedImage::tiffLzw(NewFile& out) const {
    TargetContext context;
    // With a file set, targetRead and targetSeek do real work instead of answering -1.
    context.file = &out;
    try {
        withoutMetadata(pixels_->image)
            .tiffsave_target(customTarget(context),
                             VImage::option()->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_LZW));
    } catch (const vips::VError& error) {
        vips_error_clear();
        throwFailure(context.guard, pixels_->watch, std::string("libvips: ") + error.what());
    }
}

}  // namespace kestrum
