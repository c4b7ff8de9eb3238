/*
 * Decodes a picture with libvips into memory at a bounded size and turns it into raw pixel rows or
 * JPEG, PNG and TIFF data. thumbnail() makes the shared, constant pixels; the other operations
 * derive new images from them, and metadata is removed only from copies. Raw output goes through
 * eightBitRgb(), encoded output through withoutMetadata(). libvips errors become ImageError:
 * cannotRead while decoding, cannotWrite afterwards.
 */
#include "platform/decoded_image.h"

#include <span>
#include <string>
#include <string_view>

#include <vips/vips8>

#include "platform/image_error.h"

namespace kestrum {

using vips::VImage;

// Defined here so that the header can name it without including libvips.
struct DecodedImage::Pixels {
    VImage image;
};

namespace {

// The span borrows the image's own memory, so it must not outlive the image or the field. The type
// is checked first because get_blob throws when the field is absent.
std::span<const std::uint8_t> blobField(const VImage& image, const char* name) {
    if (image.get_typeof(name) == 0) return {};
    size_t length = 0;
    const void* data = image.get_blob(name, &length);
    return {static_cast<const std::uint8_t*>(data), data ? length : 0};
}

ImageError cannotWrite(const vips::VError& error) {
    return ImageError(ImageErrorCode::cannotWrite, std::string("libvips: ") + error.what());
}

// libvips can leave the source's profile on pixels it has already converted (a
// CMYK profile on sRGB pixels); such a profile no longer describes them.
VImage withMatchingProfile(const VImage& image) {
    const auto icc = blobField(image, VIPS_META_ICC_NAME);
    if (icc.empty()) return image;
    // Bytes 16 to 19 of an ICC header name the colour space of the data the profile describes. A
    // profile too short to hold them gives an empty view, matches nothing below and is dropped.
    const std::string_view space =
        icc.size() >= 20 ? std::string_view(reinterpret_cast<const char*>(icc.data()) + 16, 4) : std::string_view();
    // Alpha is not a colour: RGBA has four bands but counts as three, while CMYK without alpha
    // counts as four.
    const int colourBands = image.bands() - (image.has_alpha() ? 1 : 0);
    if ((colourBands == 3 && space == "RGB ") || (colourBands == 1 && space == "GRAY")) return image;
    // libvips images are reference-counted, so the field is removed from a copy; removing it from
    // the original would change it for every other holder.
    VImage copy = image.copy();
    copy.remove(VIPS_META_ICC_NAME);
    return copy;
}

// A copy of the image without the metadata fields libvips would write itself;
// the colour profile stays.
VImage withoutMetadata(const VImage& image) {
    VImage copy = image.copy();
    // The list is a separate allocation, so fields can be removed while walking it, and it has to
    // be freed afterwards. The "exif-" prefix catches the single tags libvips unpacks, from which
    // it would otherwise build a new EXIF block on saving.
    char** fields = vips_image_get_fields(copy.get_image());
    for (char** field = fields; field && *field; ++field) {
        const std::string_view name = *field;
        if (name == "exif-data" || name == "xmp-data" || name == "iptc-data" || name == "orientation" ||
            name.rfind("exif-", 0) == 0) {
            copy.remove(*field);
        }
    }
    g_strfreev(fields);
    return copy;
}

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
    // With a profile, pixels that are not RGB, or whose profile is not to be kept, are converted
    // through it. Otherwise colourspace() only brings the samples to 8-bit RGB without applying
    // the profile, so a kept wide-gamut profile still fits its numbers.
    if (hasProfile && !(keepProfile && rgb)) {
        image = image.icc_transform("srgb", VImage::option()->set("embedded", true)->set("depth", 8));
    } else {
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    }
    if (image.format() != VIPS_FORMAT_UCHAR) image = image.cast(VIPS_FORMAT_UCHAR);
    // icc_transform attaches the profile it converted to, so the field can be present here even
    // though the pixels are already sRGB.
    if (!keepProfile && image.get_typeof(VIPS_META_ICC_NAME) != 0) {
        image = image.copy();
        image.remove(VIPS_META_ICC_NAME);
    }
    return image;
}

// Runs the pending libvips operations and yields rows without padding. The buffer comes from
// GLib's allocator and must go back through g_free.
std::vector<std::uint8_t> pixelBytes(const VImage& image) {
    size_t size = 0;
    void* memory = image.write_to_memory(&size);
    std::vector<std::uint8_t> bytes(static_cast<std::uint8_t*>(memory), static_cast<std::uint8_t*>(memory) + size);
    g_free(memory);
    return bytes;
}

// Takes over the caller's reference to the blob: the bytes are copied out first, since the unref
// may free them.
std::vector<std::uint8_t> blobBytes(VipsBlob* blob) {
    const auto* area = reinterpret_cast<VipsArea*>(blob);
    const auto* data = static_cast<const std::uint8_t*>(area->data);
    std::vector<std::uint8_t> bytes(data, data + area->length);
    vips_area_unref(reinterpret_cast<VipsArea*>(blob));
    return bytes;
}

}  // namespace

DecodedImage DecodedImage::thumbnail(const char* path, int bound) {
    try {
        // Fits the picture into a square of `bound` pixels and never enlarges it: with 1000, 4000
        // x 3000 becomes 1000 x 750 while 800 x 600 stays. copy_memory() decodes everything now,
        // so read errors surface here as cannotRead and later operations no longer need the file.
        VImage image =
            VImage::thumbnail(path, bound, VImage::option()->set("height", bound)->set("size", VIPS_SIZE_DOWN))
                .copy_memory();
        return DecodedImage(std::make_shared<const Pixels>(Pixels{withMatchingProfile(image)}));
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
        // White and full opacity depend on the sample depth: 255 on a 16-bit scale would be almost
        // black. The single background value applies to each colour band.
        const double white = isSixteenBit(image) ? 65535.0 : 255.0;
        return DecodedImage(std::make_shared<const Pixels>(Pixels{image.flatten(
            VImage::option()->set("background", std::vector<double>{white})->set("max_alpha", white))}));
    } catch (const vips::VError& error) {
        throw cannotWrite(error);
    }
}

RgbaPixels DecodedImage::rgba() const {
    try {
        VImage image = eightBitRgb(pixels_->image, false);
        RgbaPixels pixels;
        pixels.width = image.width();
        pixels.height = image.height();
        // Has to be read before the next line adds an alpha band, after which has_alpha() would be
        // true for every picture.
        pixels.opaque = !image.has_alpha();
        if (pixels.opaque) image = image.bandjoin_const({255});
        // libvips keeps colour and alpha apart: nothing to un-premultiply.
        pixels.premultiplied = false;
        // Four bytes per pixel by now: 100 x 50 gives 20,000 bytes.
        pixels.bytes = pixelBytes(image);
        return pixels;
    } catch (const vips::VError& error) {
        throw cannotWrite(error);
    }
}

RgbPixels DecodedImage::rgbWithProfile() const {
    try {
        const VImage image = eightBitRgb(pixels_->image, true);
        RgbPixels pixels;
        pixels.width = image.width();
        pixels.height = image.height();
        pixels.hasAlpha = image.has_alpha();
        pixels.bytes = pixelBytes(image);
        // Borrowed from `image`, so it is copied into the result before that goes out of scope. No
        // profile leaves the vector empty, which stands for sRGB.
        const auto icc = blobField(image, VIPS_META_ICC_NAME);
        pixels.iccProfile.assign(icc.begin(), icc.end());
        return pixels;
    } catch (const vips::VError& error) {
        throw cannotWrite(error);
    }
}

// JPEG has no alpha, and libvips flattens transparent areas onto black by default; a caller who
// wants white there uses onWhite() first.
std::vector<std::uint8_t> DecodedImage::jpeg(int quality) const {
    try {
        return blobBytes(withoutMetadata(pixels_->image).jpegsave_buffer(VImage::option()->set("Q", quality)));
    } catch (const vips::VError& error) {
        throw cannotWrite(error);
    }
}

// Alpha is kept, so onWhite() is needed only if the picture must be opaque.
std::vector<std::uint8_t> DecodedImage::png() const {
    try {
        return blobBytes(withoutMetadata(pixels_->image).pngsave_buffer());
    } catch (const vips::VError& error) {
        throw cannotWrite(error);
    }
}

// LZW is lossless, so the samples survive unchanged.
std::vector<std::uint8_t> DecodedImage::tiffLzw() const {
    try {
        return blobBytes(withoutMetadata(pixels_->image)
                             .tiffsave_buffer(VImage::option()->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_LZW)));
    } catch (const vips::VError& error) {
        throw cannotWrite(error);
    }
}

}  // namespace kestrum
