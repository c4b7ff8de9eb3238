#include "conversion/image_converter.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vips/vips8>

#include "conversion/converter_output.h"
#include "conversion/heif_encoder.h"
#include "conversion/image_metadata.h"
#include "conversion/webp_encoder.h"
#include "base/cancelled_error.h"
#include "core/conversion_limits.h"
#include "base/file_names.h"
#include "platform/file_descriptor.h"
#include "platform/file_types.h"
#include "platform/vips_runtime.h"

namespace kestrum {

namespace {

using vips::VImage;

// The image limiter runs this many conversions side by side; each gets its share.
int threadsPerImage() {
    static const int threads = std::max(1, activeProcessorCount() / std::max(1, defaultImageConcurrency()));
    return threads;
}

void startVips() { VipsRuntime::ensureStarted(threadsPerImage()); }

// An image file held open for the whole conversion. libvips reads it through
// /proc/self/fd/N, a path of our own making: no part of the user's path can be
// read as loader options ("name.jpg[shrink=8]"), and loaders that cannot read
// from a stream still work. Only regular files are read (opened without
// blocking, so that a named pipe cannot hold the conversion).
class ImageFile {
public:
    explicit ImageFile(const std::filesystem::path& file)
        : fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)) {
        struct stat info {};
        if (fd_.get() < 0 || ::fstat(fd_.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
            throw ImageConverter::unreadable();
        }
        path_ = "/proc/self/fd/" + std::to_string(fd_.get());
    }
    const char* vipsPath() const { return path_.c_str(); }

private:
    FileDescriptor fd_;
    std::string path_;
};

VImage readHeader(const ImageFile& file) {
    try {
        return VImage::new_from_file(file.vipsPath(), VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
    } catch (const vips::VError&) {
        throw ImageConverter::unreadable();
    }
}

std::string stringField(const VImage& image, const char* name) {
    if (image.get_typeof(name) == 0) return {};
    try {
        return image.get_string(name);
    } catch (const vips::VError&) {
        return {};
    }
}

std::span<const std::uint8_t> blobField(const VImage& image, const char* name) {
    if (image.get_typeof(name) == 0) return {};
    size_t length = 0;
    const void* data = image.get_blob(name, &length);
    return {static_cast<const std::uint8_t*>(data), data ? length : 0};
}

std::string_view extensionOf(std::string_view name) {
    const auto slash = name.rfind('/');
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || (slash != std::string_view::npos && dot <= slash + 1)) return {};
    return name.substr(dot + 1);
}

std::string_view stemOf(std::string_view name) {
    const auto extension = extensionOf(name);
    return extension.empty() ? name : name.substr(0, name.size() - extension.size() - 1);
}

// The type identifier of what the decoder found, through the project's type table.
std::optional<std::string> typeIdentifier(const VImage& header, std::string_view itemName) {
    const std::string loader = stringField(header, "vips-loader");
    const auto starts = [&](std::string_view prefix) { return loader.rfind(prefix, 0) == 0; };
    const auto nameType = fileTypeForExtension(extensionOf(itemName));
    std::string_view extension;
    if (starts("jpegload")) extension = "jpg";
    else if (starts("pngload")) extension = "png";
    else if (starts("gifload")) extension = "gif";
    else if (starts("webpload")) extension = "webp";
    else if (starts("heifload")) extension = stringField(header, "heif-compression") == "av1" ? "avif" : "heic";
    else if (starts("tiffload")) {
        // Camera raw files are TIFF inside; their own type says more.
        if (nameType && nameType->kind == FileKind::image && nameType->typeIdentifier.find("raw") != std::string_view::npos) {
            return std::string(nameType->typeIdentifier);
        }
        extension = "tiff";
    } else if (starts("jxlload")) extension = "jxl";
    else if (starts("svgload")) extension = "svg";
    else if (nameType && nameType->kind == FileKind::image) return std::string(nameType->typeIdentifier);
    const auto type = fileTypeForExtension(extension);
    if (!type) return std::nullopt;
    return std::string(type->typeIdentifier);
}

// exiv2's view of the file, completed with what the decoder found in it.
ImageMetadata readMetadata(const std::filesystem::path& file, const VImage& header) {
    ImageMetadata metadata = ImageMetadata::read(file);
    metadata.addExifIfMissing(blobField(header, "exif-data"));
    const auto xmp = blobField(header, "xmp-data");
    metadata.addXmpIfMissing(std::string_view(reinterpret_cast<const char*>(xmp.data()), xmp.size()));
    return metadata;
}

void writeNewFile(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) {
    FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (fd.get() < 0) throw std::system_error(errno, std::generic_category(), "open " + file.string());
    const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!writeAll(fd.get(), view)) throw std::system_error(errno, std::generic_category(), "write " + file.string());
}

UploadItem newItem(const std::filesystem::path& file, std::string name) {
    return UploadItem{Uuid::make(), file, std::move(name), fileSize(file), std::nullopt};
}

bool strippable(const std::optional<std::string>& type) {
    return type == "public.jpeg" || type == "public.png" || type == "public.tiff" || type == "org.webmproject.webp";
}

// Location removal without re-encoding: copy the file, drop its GPS data, and
// keep the copy only when reading it back finds an image without location.
std::optional<UploadItem> stripLocation(const UploadItem& item, const std::optional<std::string>& type,
                                        const std::filesystem::path& base) {
    if (!strippable(type)) return std::nullopt;
    OutputFolder folder(base);
    const std::string name = safeFileNameComponent(item.name, "Photo");
    const auto file = folder.path() / name;
    std::filesystem::copy_file(item.fileURL, file);
    // The copy is ours to edit, even when the original is read-only.
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    ImageMetadata::stripLocation(file);
    const ImageFile written(file);
    if (readMetadata(written.vipsPath(), readHeader(written)).hasLocation()) return std::nullopt;
    folder.keep();
    return newItem(file, name);
}

// A copy of the image without the metadata fields libvips would write itself;
// the colour profile stays.
VImage withoutMetadata(const VImage& image) {
    VImage copy = image.copy();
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

// libvips can leave the source's profile on pixels it has already converted (a
// CMYK profile on sRGB pixels); such a profile no longer describes them.
VImage withMatchingProfile(const VImage& image) {
    const auto icc = blobField(image, VIPS_META_ICC_NAME);
    if (icc.empty()) return image;
    const std::string_view space =
        icc.size() >= 20 ? std::string_view(reinterpret_cast<const char*>(icc.data()) + 16, 4) : std::string_view();
    const int colourBands = image.bands() - (image.has_alpha() ? 1 : 0);
    if ((colourBands == 3 && space == "RGB ") || (colourBands == 1 && space == "GRAY")) return image;
    VImage copy = image.copy();
    copy.remove(VIPS_META_ICC_NAME);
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
    if (hasProfile && !(keepProfile && rgb)) {
        image = image.icc_transform("srgb", VImage::option()->set("embedded", true)->set("depth", 8));
    } else {
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    }
    if (image.format() != VIPS_FORMAT_UCHAR) image = image.cast(VIPS_FORMAT_UCHAR);
    if (!keepProfile && image.get_typeof(VIPS_META_ICC_NAME) != 0) {
        image = image.copy();
        image.remove(VIPS_META_ICC_NAME);
    }
    return image;
}

std::vector<std::uint8_t> pixelBytes(const VImage& image) {
    size_t size = 0;
    void* memory = image.write_to_memory(&size);
    std::vector<std::uint8_t> bytes(static_cast<std::uint8_t*>(memory), static_cast<std::uint8_t*>(memory) + size);
    g_free(memory);
    return bytes;
}

std::vector<std::uint8_t> blobBytes(VipsBlob* blob) {
    const auto* area = reinterpret_cast<VipsArea*>(blob);
    const auto* data = static_cast<const std::uint8_t*>(area->data);
    std::vector<std::uint8_t> bytes(data, data + area->length);
    vips_area_unref(reinterpret_cast<VipsArea*>(blob));
    return bytes;
}

int percent(double quality) { return std::clamp(static_cast<int>(std::lround(quality * 100.0)), 1, 100); }

std::vector<std::uint8_t> encodeWebP(const VImage& thumbnail, double quality, std::stop_token stop) {
    VImage image = eightBitRgb(thumbnail, false);
    RgbaPixels pixels;
    pixels.width = image.width();
    pixels.height = image.height();
    pixels.opaque = !image.has_alpha();
    if (pixels.opaque) image = image.bandjoin_const({255});
    // libvips keeps colour and alpha apart: nothing to un-premultiply.
    pixels.premultiplied = false;
    pixels.bytes = pixelBytes(image);
    return WebPEncoder::encode(std::move(pixels), quality, stop);
}

std::vector<std::uint8_t> encodeHeif(const VImage& thumbnail, ImageFormat target, double quality,
                                     const ImageMetadata& metadata) {
    const VImage image = eightBitRgb(thumbnail, true);
    const std::vector<std::uint8_t> pixels = pixelBytes(image);
    const std::vector<std::uint8_t> exif = metadata.exifBytes();
    HeifEncoder::Input input;
    input.width = image.width();
    input.height = image.height();
    input.hasAlpha = image.has_alpha();
    input.pixels = pixels;
    input.iccProfile = blobField(image, VIPS_META_ICC_NAME);
    input.exif = exif;
    return HeifEncoder::encode(input, target == ImageFormat::heic ? HeifEncoder::Codec::hevc : HeifEncoder::Codec::av1,
                               quality, threadsPerImage());
}

std::vector<std::uint8_t> encodeWithVips(VImage image, ImageFormat target, double quality,
                                         const ImageMetadata& metadata) {
    image = withoutMetadata(image);
    VipsBlob* blob = nullptr;
    switch (target) {
        case ImageFormat::jpeg:
            if (image.has_alpha()) {
                // Transparent areas become white.
                const double white = isSixteenBit(image) ? 65535.0 : 255.0;
                image = image.flatten(
                    VImage::option()->set("background", std::vector<double>{white})->set("max_alpha", white));
            }
            blob = image.jpegsave_buffer(VImage::option()->set("Q", percent(quality)));
            break;
        case ImageFormat::png: blob = image.pngsave_buffer(); break;
        case ImageFormat::tiff:
            blob = image.tiffsave_buffer(VImage::option()->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_LZW));
            break;
        default: throw ImageConverter::encodeFailed(target);
    }
    return metadata.writtenInto(blobBytes(blob));
}

void throwIfStopped(const std::stop_token& stop) {
    if (stop.stop_requested()) throw ImageConverter::cancelled();
}

}  // namespace

std::string_view ImageConverter::displayName(ImageFormat format) {
    switch (format) {
        case ImageFormat::jpeg: return "JPEG";
        case ImageFormat::heic: return "HEIC";
        case ImageFormat::avif: return "AVIF";
        case ImageFormat::webp: return "WebP";
        case ImageFormat::png: return "PNG";
        case ImageFormat::tiff: return "TIFF";
        case ImageFormat::original: return "original";
    }
    return "image";
}

std::string_view ImageConverter::fileExtension(ImageFormat format) {
    switch (format) {
        case ImageFormat::jpeg: return "jpg";
        case ImageFormat::heic: return "heic";
        case ImageFormat::avif: return "avif";
        case ImageFormat::webp: return "webp";
        case ImageFormat::png: return "png";
        case ImageFormat::tiff: return "tiff";
        case ImageFormat::original: return "";
    }
    return "";
}

ImageConverter::ConversionError ImageConverter::encodeFailed(ImageFormat format) {
    return ConversionError(ErrorCode::encodeFailed, "Saving as " + std::string(displayName(format)) + " failed.");
}

ImageConverter::ConversionError ImageConverter::unreadable() {
    return ConversionError(ErrorCode::unreadable, "The image couldn't be read.");
}

ImageConverter::ConversionError ImageConverter::tooLarge(std::optional<ImageFormat> format) {
    if (format) {
        return ConversionError(ErrorCode::tooLarge,
                               "The image is too large to save as " + std::string(displayName(*format)) + ".");
    }
    return ConversionError(ErrorCode::tooLarge, "The image is too large to convert.");
}

ImageConverter::ConversionError ImageConverter::cancelled() {
    return ConversionError(ErrorCode::cancelled, "The conversion was cancelled.");
}

std::int64_t ImageConverter::decodeSide(std::int64_t longest, std::optional<std::int64_t> limit) {
    if (longest <= 0) return std::clamp<std::int64_t>(limit.value_or(unknownSizeBound), 1, unknownSizeBound);
    return std::max<std::int64_t>(1, std::min(longest, limit.value_or(longest)));
}

std::string ImageConverter::outputName(std::string_view itemName, ImageFormat target) {
    std::string stem(stemOf(itemName));
    if (stem.empty()) stem = "Photo";
    const std::string extension(fileExtension(target));
    return safeFileNameComponent(stem + "." + extension, "Photo." + extension);
}

std::future<std::optional<UploadItem>> ImageConverter::convert(UploadItem item, ImageOptions options,
                                                               bool removeLocation, std::filesystem::path base,
                                                               std::stop_token stop) {
    return std::async(std::launch::async, [=] { return convertSync(item, options, removeLocation, base, stop); });
}

std::optional<UploadItem> ImageConverter::convertSync(const UploadItem& item, const ImageOptions& options,
                                                      bool removeLocation, const std::filesystem::path& base,
                                                      std::stop_token stop) {
    if (options.isOriginal() && !removeLocation) return std::nullopt;
    throwIfStopped(stop);
    startVips();

    const ImageFile source(item.fileURL);
    const VImage header = readHeader(source);
    const std::optional<std::string> type = typeIdentifier(header, item.name);
    if (type == "com.compuserve.gif" && options.format == ImageFormat::original) return std::nullopt;
    const ImageMetadata metadata = readMetadata(source.vipsPath(), header);

    bool fullSize = false;
    if (options.isOriginal()) {
        if (!metadata.hasLocation()) return std::nullopt;
        try {
            if (auto stripped = stripLocation(item, type, base)) return stripped;
        } catch (const std::exception&) {
            // Any failure of the strip falls back to a full re-encode.
        }
        fullSize = true;
    }
    throwIfStopped(stop);

    ImageFormat target = options.format;
    if (target == ImageFormat::original) {
        target = imageFormatFromTypeIdentifier(type ? std::optional<std::string_view>(*type) : std::nullopt)
                     .value_or(ImageFormat::jpeg);
    }

    const std::int64_t width = header.width();
    const std::int64_t height = header.height();
    if (width * height > maxPixels) throw tooLarge();
    const std::int64_t longest = std::max(width, height);
    const auto limit = fullSize ? std::nullopt : options.longestSide();
    const std::int64_t side = decodeSide(longest, limit);
    if (target == ImageFormat::webp && side > WebPEncoder::maxSide) throw tooLarge(target);
    const double quality = fullSize ? 0.95 : options.quality();

    VImage thumbnail;
    try {
        const int bound = static_cast<int>(side);
        thumbnail = VImage::thumbnail(source.vipsPath(), bound,
                                             VImage::option()->set("height", bound)->set("size", VIPS_SIZE_DOWN))
                        .copy_memory();
        thumbnail = withMatchingProfile(thumbnail);
    } catch (const vips::VError&) {
        throw unreadable();
    }
    throwIfStopped(stop);

    const std::string name = outputName(item.name, target);
    OutputFolder folder(base);
    const auto file = folder.path() / name;
    std::vector<std::uint8_t> bytes;
    if (target == ImageFormat::webp) {
        try {
            bytes = encodeWebP(thumbnail, quality, stop);
        } catch (const vips::VError&) {
            throw encodeFailed(target);
        } catch (const CancelledError&) {
            throw ImageConverter::cancelled();
        }
    } else {
        const ImageMetadata written = metadata.forReencode(removeLocation);
        try {
            bytes = target == ImageFormat::heic || target == ImageFormat::avif
                        ? encodeHeif(thumbnail, target, quality, written)
                        : encodeWithVips(thumbnail, target, quality, written);
        } catch (const ConversionError&) {
            throw;
        } catch (const std::exception&) {
            throw encodeFailed(target);
        }
    }
    throwIfStopped(stop);
    writeNewFile(file, bytes);
    folder.keep();
    return newItem(file, name);
}

}  // namespace kestrum
