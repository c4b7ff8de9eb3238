/*
 * Holds an image file open and has libvips read it through a path to that open descriptor. The
 * constructor opens the file, then its header; the accessors answer from that header, while
 * thumbnail starts a decode of its own from the same path. FileError and VError in the constructor
 * become ImageError, whereas a missing text field or orientation falls back to a default.
 */
#include "platform/image/image_source.h"

#include <string>

#include <vips/vips8>

#include "platform/files/read_only_file.h"
#include "platform/image/image_error.h"

namespace kestrum {

using vips::VImage;

// The order of members matters: they are destroyed in reverse, so the image goes before the file
// whose descriptor its loader may still be using.
struct ImageSource::Header {
    std::shared_ptr<const ReadOnlyFile> file;
    std::filesystem::path readPath;
    VImage image;
};

namespace {

// Gives an empty string both for an absent field (type 0) and for one that does not hold a string.
std::string stringField(const VImage& image, const char* name) {
    if (image.get_typeof(name) == 0) return {};
    try {
        return image.get_string(name);
    } catch (const vips::VError&) {
        return {};
    }
}

// The span borrows the image's own memory without a copy, so it is valid only as long as the
// image.
std::span<const std::uint8_t> blobField(const VImage& image, const char* name) {
    if (image.get_typeof(name) == 0) return {};
    size_t length = 0;
    const void* data = image.get_blob(name, &length);
    return {static_cast<const std::uint8_t*>(data), data ? length : 0};
}

}  // namespace

ImageSource::ImageSource(const std::filesystem::path& file) : header_(std::make_unique<Header>()) {
    try {
        header_->file = ReadOnlyFile::open(file);
    } catch (const FileError& error) {
        throw ImageError(ImageErrorCode::cannotRead, error.description());
    }
    header_->readPath = header_->file->descriptorPath();
    try {
        // Sequential access suits a single pass from top to bottom; here only header fields are
        // asked of this image.
        header_->image = VImage::new_from_file(header_->readPath.c_str(),
                                               VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
    } catch (const vips::VError& error) {
        throw ImageError(ImageErrorCode::cannotRead, std::string("libvips: ") + error.what());
    }
}

ImageSource::~ImageSource() = default;

ImageFileFormat ImageSource::format() const {
    const std::string loader = stringField(header_->image, "vips-loader");
    // Matches only at position 0, so one prefix covers a loader's variants, such as "jpegload" and
    // "jpegload_buffer".
    const auto starts = [&](std::string_view prefix) { return loader.rfind(prefix, 0) == 0; };
    if (starts("jpegload")) return ImageFileFormat::jpeg;
    if (starts("pngload")) return ImageFileFormat::png;
    if (starts("gifload")) return ImageFileFormat::gif;
    if (starts("webpload")) return ImageFileFormat::webp;
    if (starts("heifload")) {
        // HEIC and AVIF share a loader and differ by compression; a missing compression field
        // counts as HEIC.
        return stringField(header_->image, "heif-compression") == "av1" ? ImageFileFormat::avif : ImageFileFormat::heic;
    }
    if (starts("tiffload")) return ImageFileFormat::tiff;
    if (starts("jxlload")) return ImageFileFormat::jxl;
    if (starts("svgload")) return ImageFileFormat::svg;
    return ImageFileFormat::other;
}

std::int64_t ImageSource::width() const { return header_->image.width(); }

std::int64_t ImageSource::height() const { return header_->image.height(); }

int ImageSource::bands() const { return header_->image.bands(); }

bool ImageSource::hasAlpha() const { return header_->image.has_alpha(); }

int ImageSource::sampleBytes() const {
    return static_cast<int>(vips_format_sizeof(header_->image.format()));
}

int ImageSource::orientation() const {
    const VImage& image = header_->image;
    if (image.get_typeof(VIPS_META_ORIENTATION) == 0) return 1;
    try {
        const int orientation = image.get_int(VIPS_META_ORIENTATION);
        // Values outside 1 to 8, such as 0 or 9, are treated as upright.
        return orientation >= 1 && orientation <= 8 ? orientation : 1;
    } catch (const vips::VError&) {
        return 1;
    }
}

std::span<const std::uint8_t> ImageSource::exif() const { return blobField(header_->image, "exif-data"); }

std::string_view ImageSource::xmp() const {
    const auto xmp = blobField(header_->image, "xmp-data");
    return {reinterpret_cast<const char*>(xmp.data()), xmp.size()};
}

const std::filesystem::path& ImageSource::readPath() const { return header_->readPath; }

DecodedImage ImageSource::thumbnail(int bound) const { return DecodedImage::thumbnail(header_->readPath.c_str(), bound); }

}  // namespace kestrum
