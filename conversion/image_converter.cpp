#include "conversion/image_converter.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "base/cancelled_error.h"
#include "base/file_names.h"
#include "base/memory_budget.h"
#include "conversion/converter_output.h"
#include "conversion/image_memory_need.h"
#include "conversion/image_metadata_rules.h"
#include "conversion/metadata/metadata_blocks.h"
#include "conversion/webp_encoder.h"
#include "core/conversion_limits.h"
#include "core/diagnostics_log.h"
#include "platform/files/file_types.h"
#include "platform/files/mapped_file.h"
#include "platform/files/new_file.h"
#include "platform/image/freed_memory.h"
#include "platform/image/heif_encoder.h"
#include "platform/image/image_error.h"
#include "platform/image/image_metadata.h"
#include "platform/image/image_source.h"
#include "platform/image/metadata_head_writer.h"
#include "platform/image/vips_runtime.h"
#include "platform/system/processor_count.h"

namespace kestrum {

namespace {

// The image limiter runs this many conversions side by side; each gets its share.
int threadsPerImage() {
    static const int threads = std::max(1, activeProcessorCount() / std::max(1, defaultImageConcurrency()));
    return threads;
}

// libvips' warnings about damaged files go to the diagnostics log, not to the
// terminal.
void startVips() {
    VipsRuntime::ensureStarted(threadsPerImage());
    static std::once_flag once;
    std::call_once(once, [] {
        VipsRuntime::setWarningSink([](std::string_view warning) { log("image: libvips: " + std::string(warning)); });
    });
}

// Opens the file as an image; anything that is not one is unreadable.
std::unique_ptr<ImageSource> openImage(const std::filesystem::path& file) {
    try {
        return std::make_unique<ImageSource>(file);
    } catch (const ImageError&) {
        throw ImageConverter::unreadable();
    }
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

std::string_view extensionFor(ImageFileFormat format) {
    switch (format) {
        case ImageFileFormat::jpeg: return "jpg";
        case ImageFileFormat::png: return "png";
        case ImageFileFormat::gif: return "gif";
        case ImageFileFormat::webp: return "webp";
        case ImageFileFormat::heic: return "heic";
        case ImageFileFormat::avif: return "avif";
        case ImageFileFormat::tiff: return "tiff";
        case ImageFileFormat::jxl: return "jxl";
        case ImageFileFormat::svg: return "svg";
        case ImageFileFormat::other: return "";
    }
    return "";
}

// The type identifier of what the decoder found, through the project's type table.
std::optional<std::string> typeIdentifier(const ImageSource& source, std::string_view itemName) {
    const ImageFileFormat format = source.format();
    const auto nameType = fileTypeForExtension(extensionOf(itemName));
    const bool nameIsImage = nameType && nameType->kind == FileKind::image;
    // Camera raw files are TIFF inside; their own type says more.
    if (format == ImageFileFormat::tiff && nameIsImage && nameType->typeIdentifier.find("raw") != std::string_view::npos) {
        return std::string(nameType->typeIdentifier);
    }
    if (format == ImageFileFormat::other && nameIsImage) return std::string(nameType->typeIdentifier);
    const auto type = fileTypeForExtension(extensionFor(format));
    if (!type) return std::nullopt;
    return std::string(type->typeIdentifier);
}

// exiv2's view of the file, completed with what the decoder found in it.
ImageMetadata readMetadata(const ImageSource& source) {
    ImageMetadata metadata = ImageMetadata::read(source.readPath());
    metadata.addExifIfMissing(source.exif());
    metadata.addXmpIfMissing(source.xmp());
    return metadata;
}

UploadItem newItem(const std::filesystem::path& file, std::string name) {
    return UploadItem{Uuid::make(), file, std::move(name), fileSize(file), std::nullopt};
}

bool strippable(const std::optional<std::string>& type) {
    return type == "public.jpeg" || type == "public.png" || type == "public.tiff" || type == "org.webmproject.webp" ||
           type == "public.heic" || type == "public.avif";
}

// Whether a written file reads back as an image without location, judged block by
// block and as exiv2 and the decoder see it. A file that cannot be read back fails.
bool readsBackWithoutLocation(const std::filesystem::path& file) {
    try {
        const MappedFile written(file);
        if (!MetadataBlocks::containerOf(written.bytes())) return false;
        const ImageSource decoded(file);
        return !ImageMetadataRules::holdsLocation(written.bytes(), readMetadata(decoded));
    } catch (const std::exception&) {
        return false;
    }
}

struct LosslessStrip {
    bool needed = false;               // the original holds location
    std::optional<UploadItem> result;  // its copy without location, when one could be made
};

// Location removal without re-encoding. Only a copy of the original is read, so
// nothing another program does to the original can change what is checked and
// stripped or cut the mapping short; the edits are written around the coded image,
// and the result kept only when it reads back without location.
LosslessStrip stripLocation(const UploadItem& item, const ImageSource& source,
                            const std::optional<std::string>& type, const ImageMetadata& metadata,
                            const std::filesystem::path& base) {
    OutputFolder scratch(base);
    const auto copy = scratch.path() / "original";
    std::filesystem::copy_file(source.readPath(), copy);
    const MappedFile original(copy);
    const std::span<const std::uint8_t> bytes = original.bytes();
    if (!ImageMetadataRules::holdsLocation(bytes, metadata)) return {};
    if (!strippable(type)) return {true, std::nullopt};
    try {
        // Throws MetadataRewriteError for a layout that cannot be rewritten safely.
        const ByteEdits edits = MetadataBlocks::stripLocation(bytes);
        OutputFolder folder(base);
        const std::string name = safeFileNameComponent(item.name, "Photo");
        const auto file = folder.path() / name;
        NewFile out(file);
        edits.forEachRun(
            bytes.size(), [&](std::uint64_t offset, std::uint64_t length) { out.write(bytes.subspan(offset, length)); },
            [&](std::span<const std::uint8_t> run) { out.write(run); });
        out.close();
        if (!readsBackWithoutLocation(file)) return {true, std::nullopt};
        folder.keep();
        return {true, newItem(file, name)};
    } catch (const std::exception&) {
        // Any failure of the strip falls back to a full re-encode.
        return {true, std::nullopt};
    }
}

int percent(double quality) { return std::clamp(static_cast<int>(std::lround(quality * 100.0)), 1, 100); }

void encodeHeif(PixelRows pixels, ImageFormat target, double quality, const ImageMetadata& metadata,
                const ByteSink& out) {
    const std::vector<std::uint8_t> exif = metadata.exifBytes();
    HeifEncoder::encode(HeifEncoder::Input{std::move(pixels), exif},
                        target == ImageFormat::heic ? HeifEncoder::Codec::hevc : HeifEncoder::Codec::av1, quality,
                        threadsPerImage(), out);
}

// JPEG and PNG pass through the metadata writer on their way to the file; TIFF's
// writer goes back in its file, so its metadata is written into the finished file.
void encodeJpegPngOrTiff(const DecodedImage& thumbnail, ImageFormat target, double quality,
                         const ImageMetadata& metadata, NewFile& file, const ByteSink& out) {
    if (target == ImageFormat::tiff) {
        thumbnail.tiffLzw(file);
        file.close();
        metadata.writeInto(file.path());
        return;
    }
    MetadataHeadWriter writer(metadata, out);
    const ByteSink toWriter = [&](std::span<const std::uint8_t> bytes) { writer.write(bytes); };
    switch (target) {
        // Transparent areas become white.
        case ImageFormat::jpeg: thumbnail.onWhite().jpeg(percent(quality), toWriter); break;
        case ImageFormat::png: thumbnail.png(toWriter); break;
        default: throw ImageConverter::encodeFailed(target);
    }
    writer.finish();
}

// What the conversion of `source` to `target` at a longest side of `side` is made
// of, for its memory need.
ImageMemoryNeed::Conversion memoryNeeds(const ImageSource& source, std::int64_t side, ImageFormat target) {
    ImageMemoryNeed::Conversion conversion;
    conversion.source = source.format();
    conversion.sourceWidth = source.width();
    conversion.sourceHeight = source.height();
    conversion.sourceBands = source.bands();
    conversion.sourceSampleBytes = source.sampleBytes();
    conversion.alpha = source.hasAlpha();
    conversion.turned = source.orientation() != 1;
    const std::int64_t longest = std::max(conversion.sourceWidth, conversion.sourceHeight);
    const auto scaled = [&](std::int64_t length) {
        if (longest <= side || longest <= 0) return length;
        return std::max<std::int64_t>(1, (length * side + longest - 1) / longest);
    };
    conversion.width = scaled(conversion.sourceWidth);
    conversion.height = scaled(conversion.sourceHeight);
    conversion.target = target;
    return conversion;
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

CancelledError ImageConverter::cancelled() { return CancelledError("The conversion was cancelled."); }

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

    const auto source = openImage(item.fileURL);
    const std::optional<std::string> type = typeIdentifier(*source, item.name);
    if (type == "com.compuserve.gif" && options.format == ImageFormat::original) return std::nullopt;
    const ImageMetadata metadata = readMetadata(*source);

    bool fullSize = false;
    if (options.isOriginal()) {
        LosslessStrip stripped = stripLocation(item, *source, type, metadata, base);
        if (!stripped.needed) return std::nullopt;
        if (stripped.result) return std::move(stripped.result);
        fullSize = true;
    }
    throwIfStopped(stop);

    ImageFormat target = options.format;
    if (target == ImageFormat::original) {
        target = imageFormatFromTypeIdentifier(type ? std::optional<std::string_view>(*type) : std::nullopt)
                     .value_or(ImageFormat::jpeg);
    }

    const std::int64_t width = source->width();
    const std::int64_t height = source->height();
    if (width * height > maxPixels) throw tooLarge();
    const std::int64_t longest = std::max(width, height);
    const auto limit = fullSize ? std::nullopt : options.longestSide();
    const std::int64_t side = decodeSide(longest, limit);
    if (target == ImageFormat::webp && side > WebPEncoder::maxSide) throw tooLarge(target);
    const double quality = fullSize ? 0.95 : options.quality();

    // The memory this conversion will hold, taken from the process's budget before
    // anything is decoded; more than the whole budget is refused.
    const ImageMemoryNeed::Conversion conversion = memoryNeeds(*source, side, target);
    const std::int64_t decoding = ImageMemoryNeed::decoding(conversion);
    const std::int64_t need = ImageMemoryNeed::total(conversion);
    if (decoding > imageMemoryBudgetBytes) throw tooLarge();
    if (need > imageMemoryBudgetBytes) throw tooLarge(target);
    std::optional<MemoryBudget::Reservation> memory;
    try {
        memory.emplace(sharedImageMemoryBudget().reserve(need, stop));
    } catch (const CancelledError&) {
        throw cancelled();
    }
    // What the conversion freed goes back to the system before its share of the
    // budget does, on every path.
    struct ReturnFreedMemory {
        ~ReturnFreedMemory() { returnFreedMemory(); }
    } returnFreed;

    std::optional<DecodedImage> thumbnail;
    try {
        thumbnail = source->thumbnail(static_cast<int>(side));
    } catch (const ImageError&) {
        throw unreadable();
    }
    throwIfStopped(stop);

    const std::string name = outputName(item.name, target);
    OutputFolder folder(base);
    const auto file = folder.path() / name;
    // The picture is decoded while it is encoded and the file written as the
    // encoder produces it; a stop ends it at the next write.
    NewFile out(file);
    const ByteSink toFile = [&](std::span<const std::uint8_t> bytes) {
        throwIfStopped(stop);
        out.write(bytes);
    };
    try {
        // libwebp and libheif take the rows into a picture of their own: the
        // decoder goes (with a picture it holds whole) before they encode it.
        if (target == ImageFormat::webp) {
            PixelRows rows = thumbnail->srgb();
            thumbnail.reset();
            // WebPEncoder's own errors reach the caller unchanged.
            WebPEncoder::encode(std::move(rows), quality, stop, toFile);
        } else {
            const ImageMetadata written = ImageMetadataRules::forReencode(metadata, removeLocation);
            if (target == ImageFormat::heic || target == ImageFormat::avif) {
                PixelRows rows = thumbnail->rgbWithProfile();
                thumbnail.reset();
                encodeHeif(std::move(rows), target, quality, written, toFile);
            } else {
                encodeJpegPngOrTiff(*thumbnail, target, quality, written, out, toFile);
            }
        }
    } catch (const CancelledError&) {
        throw ImageConverter::cancelled();
    } catch (const std::system_error&) {
        throw;
    } catch (const ConversionError&) {
        throw;
    } catch (const WebPEncoder::EncodeError&) {
        throw;
    } catch (const ImageError& error) {
        if (error.code() == ImageErrorCode::cannotRead) throw unreadable();
        throw encodeFailed(target);
    } catch (const std::exception&) {
        throw encodeFailed(target);
    }
    out.close();
    // What is uploaded in place of a photo with location must read back without it.
    if (removeLocation && !readsBackWithoutLocation(file)) throw encodeFailed(target);
    folder.keep();
    return newItem(file, name);
}

}  // namespace kestrum
