#pragma once

#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <stop_token>
#include <string_view>

#include "base/cancelled_error.h"
#include "base/typed_error.h"
#include "core/conversion_settings.h"
#include "core/upload_item.h"

namespace kestrum {

// Turns one photo into the file to upload, as the image options say: keeps it
// (returns none: the original is uploaded), removes its location without touching
// the pixels, or re-encodes it with libvips (JPEG, PNG, TIFF), libheif (HEIC, AVIF)
// or libwebp, bounded to a longest side. The result is one new file in a new
// "converted-<UUID>" folder below `base`, which the caller owns. The input file is
// never changed; a conversion that fails or is cancelled removes its own folder.
//
// Steps: nothing asked -> none; read the header (type, size, metadata); a GIF kept
// in its format -> none; only location removal -> none when no metadata block of
// the file holds location (or cannot be parsed), else the lossless strip (JPEG,
// PNG, TIFF, WebP, HEIC, AVIF), else a full-size re-encode; refuse decompression
// bombs and pictures whose conversion alone would need more memory than the
// process's image budget; wait for that memory; decode once, shrunk on load and
// turned upright, while the encoder takes the rows and the file is written as it is
// encoded, with the kept metadata. With location removal, every written file is
// read back and kept only without location.
class ImageConverter {
public:
    enum class ErrorCode { encodeFailed, unreadable, tooLarge };
    using ConversionError = TypedError<ErrorCode>;

    // Pictures above this many pixels are refused before they are decoded.
    static constexpr std::int64_t maxPixels = 200'000'000;
    // The bound of a picture whose size is unknown.
    static constexpr std::int64_t unknownSizeBound = 16384;

    // Runs convertSync on a thread of its own.
    static std::future<std::optional<UploadItem>> convert(UploadItem item, ImageOptions options, bool removeLocation,
                                                          std::filesystem::path base, std::stop_token stop = {});

    // Throws ConversionError, WebPEncoder::EncodeError, the file system's errors of
    // making the output folder and writing the file, and cancelled() when `stop` ends it.
    static std::optional<UploadItem> convertSync(const UploadItem& item, const ImageOptions& options,
                                                 bool removeLocation, const std::filesystem::path& base,
                                                 std::stop_token stop = {});

    // The longest side a picture is decoded at: never enlarged, at least 1; a
    // picture of unknown size (0) gets the smaller of the limit and 16384.
    static std::int64_t decodeSide(std::int64_t longest, std::optional<std::int64_t> limit);

    // "Photo" for an empty stem; always one safe file-name component.
    static std::string outputName(std::string_view itemName, ImageFormat target);

    static std::string_view displayName(ImageFormat format);
    static std::string_view fileExtension(ImageFormat format);

    static ConversionError encodeFailed(ImageFormat format);
    static ConversionError unreadable();
    static ConversionError tooLarge(std::optional<ImageFormat> format = std::nullopt);
    // "The conversion was cancelled."
    static CancelledError cancelled();

    ImageConverter() = delete;
};

}  // namespace kestrum
