/*
 * Gathers the date and displayed size of a photo from its Exif data, through exiv2, and of a video
 * from its container, through the FFmpeg libraries. Both roads fill a CaptureInfo step by step and
 * return it even when the library throws midway, so a result may hold a date without a size. Sizes
 * are swapped at the end, once width and height are both settled, to match the picture as it is
 * shown.
 */
#include "platform/photos/capture_info.h"

#include <string>

#include <exiv2/exiv2.hpp>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include "platform/image/exiv2_runtime.h"
#include "platform/media/media_description.h"
#include "platform/media/media_error.h"
#include "platform/media/media_input.h"
#include "platform/system/time_text.h"

namespace kestrum {

namespace {

constexpr std::uint16_t kOrientation = 0x0112;          // Image
constexpr std::uint16_t kDateTimeOriginal = 0x9003;     // Photo
constexpr std::uint16_t kOffsetTime = 0x9010;           // Photo
constexpr std::uint16_t kOffsetTimeOriginal = 0x9011;   // Photo
constexpr std::uint16_t kPixelXDimension = 0xA002;      // Photo
constexpr std::uint16_t kPixelYDimension = 0xA003;      // Photo

// Tags are looked up by number: exiv2's names for the newer offset tags vary.
const Exiv2::Exifdatum* findTag(const Exiv2::ExifData& exif, const char* group, std::uint16_t tag) {
    // The group is compared too, since a tag number is only unique within its group. The pointer
    // returned points into `exif` and lives no longer than it.
    for (const auto& datum : exif) {
        if (datum.tag() == tag && datum.groupName() == group) return &datum;
    }
    return nullptr;
}

// Trailing NULs and spaces are padding and are cut off, so a field of blanks alone comes back as
// an empty text, not as none.
std::optional<std::string> tagText(const Exiv2::ExifData& exif, const char* group, std::uint16_t tag) {
    const auto* datum = findTag(exif, group, tag);
    if (datum == nullptr || datum->count() == 0) return std::nullopt;
    std::string text = datum->toString();
    while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) text.pop_back();
    return text;
}

// 0 stands for a missing tag and for a value outside 1 to 2^30 - 1, which keeps the narrowing to
// int exact.
int tagNumber(const Exiv2::ExifData& exif, const char* group, std::uint16_t tag) {
    const auto* datum = findTag(exif, group, tag);
    if (datum == nullptr || datum->count() == 0) return 0;
    const long value = datum->toLong();
    return value > 0 && value < (1 << 30) ? static_cast<int>(value) : 0;
}

std::optional<std::string> metadataValue(const AVDictionary* metadata, const char* key) {
    const AVDictionaryEntry* entry = av_dict_get(metadata, key, nullptr, 0);
    if (entry == nullptr || entry->value == nullptr) return std::nullopt;
    return std::string(entry->value);
}

}  // namespace

CaptureInfo CaptureInfo::ofPhoto(const std::filesystem::path& file) {
    Exiv2Runtime::ensureStarted();
    CaptureInfo info;
    try {
        const auto image = Exiv2::ImageFactory::open(file.string());
        if (image.get() == nullptr) return info;
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();

        if (const auto original = tagText(exif, "Photo", kDateTimeOriginal)) {
            std::optional<int> offset;
            // The original's own offset comes first; the general one is used only when that is
            // missing or does not parse.
            for (const auto tag : {kOffsetTimeOriginal, kOffsetTime}) {
                if (const auto text = tagText(exif, "Photo", tag); text && !offset) offset = parseTimeOffset(*text);
            }
            info.date = parseExifDate(*original, offset);
            // Exact needs both: a date that parsed and an offset that ties it to a moment.
            info.dateIsExact = info.date && offset;
        }

        info.pixelWidth = image->pixelWidth();
        info.pixelHeight = image->pixelHeight();
        // When either side is unknown both are taken from the Exif tags, so that width and height
        // never come from different sources.
        if (info.pixelWidth <= 0 || info.pixelHeight <= 0) {
            info.pixelWidth = tagNumber(exif, "Photo", kPixelXDimension);
            info.pixelHeight = tagNumber(exif, "Photo", kPixelYDimension);
        }
        // Orientations 5 to 8 turn the picture by a quarter.
        const int orientation = tagNumber(exif, "Image", kOrientation);
        // A 4000 x 3000 picture with orientation 6 is reported as 3000 x 4000. A missing tag reads
        // as 0 and turns nothing.
        if (orientation >= 5 && orientation <= 8) std::swap(info.pixelWidth, info.pixelHeight);
    } catch (const std::exception&) {
        // Not a picture exiv2 can read: what was found so far stands.
    }
    return info;
}

CaptureInfo CaptureInfo::ofVideo(const std::filesystem::path& file) {
    CaptureInfo info;
    try {
        quietMediaLibraries();
        const MediaInput input(file);
        const auto description = MediaDescription::describe(input);
        const AVFormatContext* context = input.context();
        auto created = metadataValue(context->metadata, "creation_time");
        // The stream index is used only after hasVideo() has confirmed that there is a video
        // stream.
        if (!created && description.hasVideo()) {
            created = metadataValue(context->streams[description.videoStream]->metadata, "creation_time");
        }
        if (created) info.date = parseIso8601(*created);
        info.dateIsExact = info.date.has_value();
        info.pixelWidth = description.width;
        info.pixelHeight = description.height;
        // Only quarter turns swap the sides: 1920 x 1080 at 90 degrees becomes 1080 x 1920, while
        // at 180 it stays as it is.
        if (description.rotation == 90 || description.rotation == 270) std::swap(info.pixelWidth, info.pixelHeight);
    } catch (const MediaError&) {
        // Not a video the media libraries can open.
    }
    return info;
}

}  // namespace kestrum
