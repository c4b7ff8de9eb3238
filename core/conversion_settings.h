#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace kestrum {

enum class ImageFormat { original, jpeg, heic, avif, webp, png, tiff };
enum class VideoFormat { original, mp4H264, mp4HEVC, movH264, movHEVC, mp4AV1, webmAV1, webmVP9 };
enum class QualityLevel { original, high, medium, low, custom };
// Raw values are the lines of the short side.
enum class VideoResolution : int { original = 0, uhd = 2160, qhd = 1440, fullHD = 1080, hd = 720, sd = 480 };
enum class VideoCodec { h264, hevc, av1, vp9 };

// Cases in the order editors offer them.
inline constexpr std::array allImageFormats{ImageFormat::original, ImageFormat::jpeg, ImageFormat::heic,
                                            ImageFormat::avif,     ImageFormat::webp, ImageFormat::png,
                                            ImageFormat::tiff};
inline constexpr std::array allVideoFormats{VideoFormat::original, VideoFormat::mp4H264, VideoFormat::mp4HEVC,
                                            VideoFormat::movH264,  VideoFormat::movHEVC, VideoFormat::mp4AV1,
                                            VideoFormat::webmAV1,  VideoFormat::webmVP9};
inline constexpr std::array allQualityLevels{QualityLevel::original, QualityLevel::high, QualityLevel::medium,
                                             QualityLevel::low, QualityLevel::custom};
inline constexpr std::array allVideoResolutions{VideoResolution::original, VideoResolution::uhd,
                                                VideoResolution::qhd,      VideoResolution::fullHD,
                                                VideoResolution::hd,       VideoResolution::sd};

// Raw values: identifiers in editors and spellings in JSON.
std::string_view rawValue(ImageFormat format);
std::string_view rawValue(VideoFormat format);
std::string_view rawValue(QualityLevel level);
int rawValue(VideoResolution resolution);
std::optional<ImageFormat> imageFormatFromRaw(std::string_view raw);
std::optional<VideoFormat> videoFormatFromRaw(std::string_view raw);
std::optional<QualityLevel> qualityLevelFromRaw(std::string_view raw);
std::optional<VideoResolution> videoResolutionFromRaw(std::int64_t raw);

// Formats whose encoders take a quality.
bool usesQuality(ImageFormat format);
// Help text under the format choice; none for `original`.
std::optional<std::string_view> note(ImageFormat format);
// The format that writes a source of this type identifier (exact match); none otherwise.
std::optional<ImageFormat> imageFormatFromTypeIdentifier(std::optional<std::string_view> typeIdentifier);

bool needsFFmpeg(VideoFormat format);
bool needsFFmpeg(VideoCodec codec);

struct ImageOptions {
    ImageFormat format = ImageFormat::original;
    QualityLevel level = QualityLevel::original;
    std::int64_t customMaxDimension = 2048;  // below 1: no limit
    double customQuality = 0.85;

    bool isOriginal() const;
    // The longest side the level allows; none keeps the size.
    std::optional<std::int64_t> longestSide() const;
    // The encoding quality of the level, 0.1 ... 1.
    double quality() const;
    std::string summary() const;

    bool operator==(const ImageOptions&) const = default;
};

struct VideoOptions {
    VideoFormat format = VideoFormat::original;
    QualityLevel level = QualityLevel::original;
    VideoResolution customResolution = VideoResolution::fullHD;
    double customBitrateMbps = 8.0;

    bool isOriginal() const;
    std::optional<int> targetShortSide() const;
    // Video bit rate in bits per second; `sourceBitrate` 0 or less when unknown.
    std::int64_t bitrate(std::int64_t shortSide, VideoCodec codec, double sourceBitrate) const;

    bool operator==(const VideoOptions&) const = default;
};

struct ConversionSettings {
    ImageOptions image;
    VideoOptions video;
    bool removeLocation = false;

    bool operator==(const ConversionSettings&) const = default;

    nlohmann::json toJson() const;
    // None only when the value is not a JSON object; bad inner parts fall back.
    static std::optional<ConversionSettings> fromJson(const nlohmann::json& json);

    std::string encode() const;
    static std::optional<ConversionSettings> decode(std::string_view text);
};

}  // namespace kestrum
