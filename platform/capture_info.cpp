/*
 * Reads when a photo or video was taken and how large it appears when shown upright, using exiv2
 * for photos and the FFmpeg libraries for videos. ofPhoto() and ofVideo() each fill a CaptureInfo
 * step by step and return what they have when their library cannot read the file, so a partly
 * filled result is normal. A photo's date passes through exifDate(), which works in UTC when an
 * offset is known and in the machine's time zone otherwise; dateIsExact records which of the two
 * it was.
 */
#include "platform/capture_info.h"

#include <ctime>
#include <mutex>
#include <string>

#include <exiv2/exiv2.hpp>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include "platform/media_description.h"
#include "platform/media_error.h"
#include "platform/media_input.h"
#include "platform/time_text.h"

namespace kestrum {

namespace {

constexpr std::uint16_t kOrientation = 0x0112;          // Image
constexpr std::uint16_t kDateTimeOriginal = 0x9003;     // Photo
constexpr std::uint16_t kOffsetTime = 0x9010;           // Photo
constexpr std::uint16_t kOffsetTimeOriginal = 0x9011;   // Photo
constexpr std::uint16_t kPixelXDimension = 0xA002;      // Photo
constexpr std::uint16_t kPixelYDimension = 0xA003;      // Photo

// Runs once per process, before the first photo is opened: initialising the XMP parser is not
// thread-safe, and without enableBMFF exiv2 refuses HEIC and similar containers.
void startExiv2() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::XmpParser::initialize();
        Exiv2::enableBMFF(true);
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    });
}

// Reads exactly `count` ASCII digits, so signs and spaces fail. The length check comes first,
// which lets callers name a position past the end. After a failure `value` may hold a partial
// number and must not be used.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
    if (at + count > text.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// Minutes east of UTC: "+05:30" gives 330 and "-03:30" gives -210. Text after the sixth character
// is ignored; "Z" or a blank field gives none.
std::optional<int> offsetMinutes(std::string_view offset) {
    int hours = 0, minutes = 0;
    if (offset.size() < 6 || (offset[0] != '+' && offset[0] != '-') || !digits(offset, 1, 2, hours) ||
        offset[3] != ':' || !digits(offset, 4, 2, minutes) || hours > 14 || minutes > 59) {
        return std::nullopt;
    }
    return (hours * 60 + minutes) * (offset[0] == '-' ? -1 : 1);
}

// Tags are looked up by number: exiv2's names for the newer offset tags vary.
const Exiv2::Exifdatum* findTag(const Exiv2::ExifData& exif, const char* group, std::uint16_t tag) {
    // The pointer refers into `exif` and is valid only while that data is neither changed nor
    // destroyed.
    for (const auto& datum : exif) {
        if (datum.tag() == tag && datum.groupName() == group) return &datum;
    }
    return nullptr;
}

// Trailing NULs and spaces are padding in fixed-width fields. A field of nothing else comes back
// as an empty string rather than none, so callers still have to parse the result.
std::optional<std::string> tagText(const Exiv2::ExifData& exif, const char* group, std::uint16_t tag) {
    const auto* datum = findTag(exif, group, tag);
    if (datum == nullptr || datum->count() == 0) return std::nullopt;
    std::string text = datum->toString();
    while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) text.pop_back();
    return text;
}

// 0 means no usable number: a tag that is missing, empty, zero, negative or at least 2^30. The
// upper limit keeps the cast to int in range.
int tagNumber(const Exiv2::ExifData& exif, const char* group, std::uint16_t tag) {
    const auto* datum = findTag(exif, group, tag);
    if (datum == nullptr || datum->count() == 0) return 0;
    const long value = datum->toLong();
    return value > 0 && value < (1 << 30) ? static_cast<int>(value) : 0;
}

// With no flags set, av_dict_get matches the whole key without regard to case. The value is copied
// because the dictionary belongs to the opened input.
std::optional<std::string> metadataValue(const AVDictionary* metadata, const char* key) {
    const AVDictionaryEntry* entry = av_dict_get(metadata, key, nullptr, 0);
    if (entry == nullptr || entry->value == nullptr) return std::nullopt;
    return std::string(entry->value);
}

}  // namespace

std::optional<CaptureInfo::TimePoint> CaptureInfo::exifDate(std::string_view text,
                                                            std::optional<std::string_view> offset) {
    // These stay uninitialised until the check below has passed in full; its first failing part
    // returns before any of them is read.
    int year, month, day, hour, minute, second;
    if (text.size() < 19 || !digits(text, 0, 4, year) || text[4] != ':' || !digits(text, 5, 2, month) ||
        text[7] != ':' || !digits(text, 8, 2, day) || text[10] != ' ' || !digits(text, 11, 2, hour) ||
        text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second)) {
        return std::nullopt;
    }
    using namespace std::chrono;
    // ok() then rejects impossible dates such as 2023:02:30 and the placeholder 0000:00:00. A
    // second of 60 is let through as a leap second and runs over into the next minute.
    const year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                              std::chrono::day(static_cast<unsigned>(day))};
    if (year < 1800 || !date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;

    if (offset) {
        if (const auto minutesEast = offsetMinutes(*offset)) {
            // The text is local time at the place of capture, so the offset is subtracted:
            // 12:00:00 with "+02:00" becomes 10:00:00 UTC. An offset that cannot be parsed falls
            // through to the local-time reading below.
            return TimePoint(sys_days(date) + hours(hour) + minutes(minute) + seconds(second) - minutes(*minutesEast));
        }
    }
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // A negative value makes mktime work out for itself whether daylight saving time applied on
    // that date; 0 would shift summer times by an hour in zones that have it.
    parts.tm_isdst = -1;
    const std::time_t local = std::mktime(&parts);
    if (local == static_cast<std::time_t>(-1)) return std::nullopt;
    return system_clock::from_time_t(local);
}

CaptureInfo CaptureInfo::ofPhoto(const std::filesystem::path& file) {
    startExiv2();
    CaptureInfo info;
    try {
        const auto image = Exiv2::ImageFactory::open(file.string());
        if (image.get() == nullptr) return info;
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();

        if (const auto original = tagText(exif, "Photo", kDateTimeOriginal)) {
            auto offset = tagText(exif, "Photo", kOffsetTimeOriginal);
            // The offset recorded for the original time wins; the general one steps in when that
            // is missing or unreadable.
            if (!offset || !offsetMinutes(*offset)) offset = tagText(exif, "Photo", kOffsetTime);
            const bool hasOffset = offset && offsetMinutes(*offset);
            info.date = exifDate(*original, hasOffset ? std::optional<std::string_view>(*offset) : std::nullopt);
            info.dateIsExact = info.date && hasOffset;
        }

        info.pixelWidth = image->pixelWidth();
        info.pixelHeight = image->pixelHeight();
        // If either side is unknown, both are taken from EXIF, so that width and height come from
        // the same source. Missing tags leave 0.
        if (info.pixelWidth <= 0 || info.pixelHeight <= 0) {
            info.pixelWidth = tagNumber(exif, "Photo", kPixelXDimension);
            info.pixelHeight = tagNumber(exif, "Photo", kPixelYDimension);
        }
        // Orientations 5 to 8 turn the picture by a quarter.
        const int orientation = tagNumber(exif, "Image", kOrientation);
        // A 4000 x 3000 picture with orientation 6 is reported as 3000 x 4000. A missing tag reads
        // as 0 and swaps nothing.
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
        // The container's time comes first; the video stream's is used only if the container has
        // none, not if its text fails to parse. hasVideo() must be checked before videoStream
        // serves as an index.
        if (!created && description.hasVideo()) {
            created = metadataValue(context->streams[description.videoStream]->metadata, "creation_time");
        }
        if (created) info.date = parseIso8601(*created);
        info.dateIsExact = info.date.has_value();
        info.pixelWidth = description.width;
        info.pixelHeight = description.height;
        // A quarter turn either way swaps the sides: 1920 x 1080 at 90 degrees is shown as 1080 x
        // 1920.
        if (description.rotation == 90 || description.rotation == 270) std::swap(info.pixelWidth, info.pixelHeight);
    } catch (const MediaError&) {
        // Not a video the media libraries can open.
    }
    return info;
}

}  // namespace kestrum
