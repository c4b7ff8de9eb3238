/*
 * Turns chosen formats and quality levels into sizes, encoder qualities and bit rates, and stores
 * the choices as JSON. Reading runs from decode() through fromJson() to decodeImage() and
 * decodeVideo(), which match texts against the spellings of rawValue(); toJson() writes those same
 * spellings, so both directions must change together. A level is a fixed preset, custom with
 * fields of its own, or original. Custom numbers are stored as given and limited only when a
 * conversion asks for them.
 */
#include "core/conversion_settings.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "base/numbers.h"

namespace kestrum {

namespace {

// The match is exact, letter case included, so "JPEG" gives none. A case missing from the array
// could be written by rawValue() but not read back here.
template <class Enum, std::size_t N>
std::optional<Enum> fromRaw(const std::array<Enum, N>& cases, std::string_view raw) {
    for (Enum value : cases) {
        if (rawValue(value) == raw) return value;
    }
    return std::nullopt;
}

struct Preset {
    std::int64_t longestSide;
    double quality;
};

// Original and custom both give none. quality() and longestSide() handle custom first, so that
// none then means original; summary() rules out original first, so there it means custom.
std::optional<Preset> imagePreset(QualityLevel level) {
    switch (level) {
        case QualityLevel::high: return Preset{4096, 0.90};
        case QualityLevel::medium: return Preset{2048, 0.80};
        case QualityLevel::low: return Preset{1024, 0.60};
        case QualityLevel::original:
        case QualityLevel::custom: return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> textAt(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    // The type test has to come first, since get<std::string>() throws on a value of another type.
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<double> numberAt(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    // Whole numbers count too, so a bit rate stored as 8 reads like 8.0.
    if (it == object.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

std::optional<std::int64_t> integerAt(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    return exactJsonInt64(*it);
}

// The whole object or nothing: a partly valid one is not kept.
std::optional<ImageOptions> decodeImage(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    auto format = textAt(json, "format");
    auto level = textAt(json, "level");
    auto maxDimension = integerAt(json, "customMaxDimension");
    auto quality = numberAt(json, "customQuality");
    // This asks whether each value was read, not whether it is non-zero: a customMaxDimension of 0
    // passes and later means no limit. Ranges are not checked here; longestSide() and quality()
    // deal with them on use.
    if (!format || !level || !maxDimension || !quality) return std::nullopt;
    auto formatCase = imageFormatFromRaw(*format);
    auto levelCase = qualityLevelFromRaw(*level);
    if (!formatCase || !levelCase) return std::nullopt;
    return ImageOptions{*formatCase, *levelCase, *maxDimension, *quality};
}

std::optional<VideoOptions> decodeVideo(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    auto format = textAt(json, "format");
    auto level = textAt(json, "level");
    auto resolution = integerAt(json, "customResolution");
    auto bitrate = numberAt(json, "customBitrateMbps");
    if (!format || !level || !resolution || !bitrate) return std::nullopt;
    auto formatCase = videoFormatFromRaw(*format);
    auto levelCase = qualityLevelFromRaw(*level);
    auto resolutionCase = videoResolutionFromRaw(*resolution);
    // The resolution must be a listed one even when the level is not custom: 1080 passes, while
    // 1000 drops the whole video block and fromJson() keeps the defaults.
    if (!formatCase || !levelCase || !resolutionCase) return std::nullopt;
    return VideoOptions{*formatCase, *levelCase, *resolutionCase, *bitrate};
}

}  // namespace

// These spellings end up in stored settings. Once one is changed, a text saved with the old
// spelling loses its whole image block to the defaults.
std::string_view rawValue(ImageFormat format) {
    switch (format) {
        case ImageFormat::original: return "original";
        case ImageFormat::jpeg: return "jpeg";
        case ImageFormat::heic: return "heic";
        case ImageFormat::avif: return "avif";
        case ImageFormat::webp: return "webp";
        case ImageFormat::png: return "png";
        case ImageFormat::tiff: return "tiff";
    }
    return "original";
}

std::string_view rawValue(VideoFormat format) {
    switch (format) {
        case VideoFormat::original: return "original";
        case VideoFormat::mp4H264: return "mp4H264";
        case VideoFormat::mp4HEVC: return "mp4HEVC";
        case VideoFormat::movH264: return "movH264";
        case VideoFormat::movHEVC: return "movHEVC";
        case VideoFormat::mp4AV1: return "mp4AV1";
        case VideoFormat::webmAV1: return "webmAV1";
        case VideoFormat::webmVP9: return "webmVP9";
    }
    return "original";
}

std::string_view rawValue(QualityLevel level) {
    switch (level) {
        case QualityLevel::original: return "original";
        case QualityLevel::high: return "high";
        case QualityLevel::medium: return "medium";
        case QualityLevel::low: return "low";
        case QualityLevel::custom: return "custom";
    }
    return "original";
}

int rawValue(VideoResolution resolution) { return static_cast<int>(resolution); }

std::optional<ImageFormat> imageFormatFromRaw(std::string_view raw) { return fromRaw(allImageFormats, raw); }
std::optional<VideoFormat> videoFormatFromRaw(std::string_view raw) { return fromRaw(allVideoFormats, raw); }
std::optional<QualityLevel> qualityLevelFromRaw(std::string_view raw) { return fromRaw(allQualityLevels, raw); }

std::optional<VideoResolution> videoResolutionFromRaw(std::int64_t raw) {
    for (VideoResolution value : allVideoResolutions) {
        // The comparison is done in 64 bits, so an oversized number is not cut down to a valid
        // one: 4294968376, which is 2^32 + 1080, gives none rather than fullHD.
        if (rawValue(value) == raw) return value;
    }
    return std::nullopt;
}

bool usesQuality(ImageFormat format) {
    switch (format) {
        case ImageFormat::jpeg:
        case ImageFormat::heic:
        case ImageFormat::avif:
        case ImageFormat::webp: return true;
        // Takes in original, png and tiff; a new format also lands here until it gets a case
        // above.
        default: return false;
    }
}

std::optional<std::string_view> note(ImageFormat format) {
    switch (format) {
        case ImageFormat::original: return std::nullopt;
        case ImageFormat::jpeg: return "Works everywhere.";
        case ImageFormat::heic: return "About half the size of JPEG. Best on Apple devices.";
        case ImageFormat::avif: return "Smallest files. Newer format; slower to save.";
        case ImageFormat::webp: return "Small and web-friendly. Doesn't keep camera details like date taken.";
        case ImageFormat::png: return "Lossless, but large for photos.";
        case ImageFormat::tiff: return "Lossless, very large.";
    }
    return std::nullopt;
}

std::optional<ImageFormat> imageFormatFromTypeIdentifier(std::optional<std::string_view> typeIdentifier) {
    if (!typeIdentifier) return std::nullopt;
    const std::string_view id = *typeIdentifier;
    if (id == "public.jpeg") return ImageFormat::jpeg;
    if (id == "public.heic" || id == "public.heif") return ImageFormat::heic;
    if (id == "public.avif") return ImageFormat::avif;
    if (id == "org.webmproject.webp") return ImageFormat::webp;
    if (id == "public.png") return ImageFormat::png;
    if (id == "public.tiff") return ImageFormat::tiff;
    return std::nullopt;
}

// The container does not decide: mp4AV1 needs FFmpeg while mp4H264 does not. Keep this list in
// step with the codec overload below.
bool needsFFmpeg(VideoFormat format) {
    return format == VideoFormat::mp4AV1 || format == VideoFormat::webmAV1 || format == VideoFormat::webmVP9;
}

bool needsFFmpeg(VideoCodec codec) { return codec == VideoCodec::av1 || codec == VideoCodec::vp9; }

bool ImageOptions::isOriginal() const {
    // A custom level without a size limit is still not original, because it carries a quality of
    // its own.
    return format == ImageFormat::original && level == QualityLevel::original;
}

std::optional<std::int64_t> ImageOptions::longestSide() const {
    if (level == QualityLevel::custom) {
        if (customMaxDimension < 1) return std::nullopt;
        return customMaxDimension;
    }
    if (auto preset = imagePreset(level)) return preset->longestSide;
    return std::nullopt;
}

double ImageOptions::quality() const {
    if (level == QualityLevel::custom) {
        // NaN cannot come from JSON, but an editor might hand it over.
        if (std::isnan(customQuality)) return 1.0;
        // A stored 0.05 encodes at 0.1 and a stored 1.7 at 1.0.
        return std::clamp(customQuality, 0.1, 1.0);
    }
    if (auto preset = imagePreset(level)) return preset->quality;
    // Only the original level gets here: a photo that changes format but keeps its size is encoded
    // at 0.95.
    return 0.95;
}

std::string ImageOptions::summary() const {
    if (level == QualityLevel::original) return "Full size";
    if (auto preset = imagePreset(level)) {
        return std::to_string(preset->longestSide) + " px, " +
               std::to_string(wholePercent(preset->quality)) + "%";
    }
    // Only custom is left at this point. The default fields give "2048 px, 85%", and a dimension
    // of 0 gives "full size, 85%".
    std::string size = customMaxDimension >= 1 ? std::to_string(customMaxDimension) + " px" : "full size";
    return size + ", " + std::to_string(wholePercent(customQuality)) + "%";
}

bool VideoOptions::isOriginal() const {
    return format == VideoFormat::original && level == QualityLevel::original;
}

std::optional<int> VideoOptions::targetShortSide() const {
    switch (level) {
        case QualityLevel::original: return std::nullopt;
        case QualityLevel::high: return 1080;
        case QualityLevel::medium: return 720;
        case QualityLevel::low: return 480;
        case QualityLevel::custom:
            // The raw value of original is 0, so without this test the result would be a target of
            // 0 lines instead of none.
            if (customResolution == VideoResolution::original) return std::nullopt;
            return rawValue(customResolution);
    }
    return std::nullopt;
}

std::int64_t VideoOptions::bitrate(std::int64_t shortSide, VideoCodec codec, double sourceBitrate) const {
    // A custom rate ignores the frame size, the codec and the source: 8.0 gives 8,000,000 whatever
    // the other arguments are.
    if (level == QualityLevel::custom) {
        // NaN counts as the floor; a rate past the 64-bit range gives the largest one.
        const double mbps = std::isnan(customBitrateMbps) ? 0.3 : std::max(customBitrateMbps, 0.3);
        return saturatedInt64(mbps * 1'000'000);
    }
    double base = 2.5;
    // The steps lie a little below the usual heights, so a slightly cropped video keeps its tier:
    // 1072 lines still get the 10 Mbit/s of 1080.
    if (shortSide >= 2000) base = 40;
    else if (shortSide >= 1300) base = 18;
    else if (shortSide >= 1000) base = 10;
    else if (shortSide >= 700) base = 5;

    double factor = 1.0;
    switch (codec) {
        case VideoCodec::h264: factor = 1.0; break;
        case VideoCodec::hevc: factor = 0.6; break;
        case VideoCodec::av1: factor = 0.42; break;
        case VideoCodec::vp9: factor = 0.65; break;
    }
    double value = base * factor;
    // High and medium take the plain product. For 1080 lines in HEVC that is 10 * 0.6 = 6 Mbit/s,
    // which low turns into 4.8 and original into 9.
    if (level == QualityLevel::low) value *= 0.8;
    if (level == QualityLevel::original) value *= 1.5;
    value *= 1'000'000;
    // Caps the rate at a tenth above the source, since more bits cannot bring back detail: with 10
    // Mbit/s computed and a 6 Mbit/s source the result is 6.6. An unknown source rate leaves the
    // value as it is.
    if (std::isfinite(sourceBitrate) && sourceBitrate > 0 && 1.1 * sourceBitrate < value) {
        value = 1.1 * sourceBitrate;
    }
    // The floor comes after the cap and wins over it: a 400,000 bit/s source caps the rate at
    // 440,000, and 500,000 is returned. Without the cap the smallest product is 840,000, so the
    // floor matters only for low-rate sources.
    return saturatedInt64(std::max(value, 500'000.0));
}

nlohmann::json ConversionSettings::toJson() const {
    // The custom fields are written at every level, because decodeImage() and decodeVideo() refuse
    // a block that lacks one of them.
    return nlohmann::json{
        {"image",
         {{"format", rawValue(image.format)},
          {"level", rawValue(image.level)},
          {"customMaxDimension", image.customMaxDimension},
          {"customQuality", image.customQuality}}},
        {"video",
         {{"format", rawValue(video.format)},
          {"level", rawValue(video.level)},
          {"customResolution", rawValue(video.customResolution)},
          {"customBitrateMbps", video.customBitrateMbps}}},
        {"removeLocation", removeLocation},
    };
}

std::optional<ConversionSettings> ConversionSettings::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    // Starts from the defaults, and each part replaces its own only if it decodes. An unknown
    // image format therefore resets the image options but leaves the video options and
    // removeLocation as stored.
    ConversionSettings result;
    if (auto it = json.find("image"); it != json.end()) {
        if (auto image = decodeImage(*it)) result.image = *image;
    }
    if (auto it = json.find("video"); it != json.end()) {
        if (auto video = decodeVideo(*it)) result.video = *video;
    }
    if (auto it = json.find("removeLocation"); it != json.end() && it->is_boolean()) {
        result.removeLocation = it->get<bool>();
    }
    return result;
}

std::string ConversionSettings::encode() const { return toJson().dump(); }

std::optional<ConversionSettings> ConversionSettings::decode(std::string_view text) {
    // With exceptions off, malformed text comes back as a discarded value. Well-formed JSON that
    // is not an object, such as [1], gets past this check and is turned down by fromJson().
    auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded()) return std::nullopt;
    return fromJson(json);
}

}  // namespace kestrum
