#include "core/conversion_settings.h"

#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrum {
namespace {

ConversionSettings decoded(const char* text) {
    auto value = ConversionSettings::decode(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value.value_or(ConversionSettings{});
}

const char* kValidVideo =
    R"({"format":"mp4HEVC","level":"custom","customResolution":720,"customBitrateMbps":3.5})";

TEST(ConversionSettingsJson, EmptyObjectIsDefaults) {
    EXPECT_EQ(decoded("{}"), ConversionSettings{});
}

TEST(ConversionSettingsJson, RemoveLocationAloneKeepsDefaultOptions) {
    ConversionSettings expected;
    expected.removeLocation = true;
    EXPECT_EQ(decoded(R"({"removeLocation": true})"), expected);
}

TEST(ConversionSettingsJson, BadInnerObjectFallsBackAsAWhole) {
    struct Case {
        std::string image;
        std::string video;
        bool imageKept;
        bool videoKept;
    };
    const std::string goodImage =
        R"({"format":"webp","level":"custom","customMaxDimension":1000,"customQuality":0.5})";
    const std::vector<Case> cases{
        {R"({"format":"gif","level":"custom","customMaxDimension":1000,"customQuality":0.5})", kValidVideo, false,
         true},
        {R"({"format":"webp","level":"custom","customMaxDimension":1000.5,"customQuality":0.5})", kValidVideo,
         false, true},
        {R"({"format":"webp","level":"custom","customQuality":0.5})", kValidVideo, false, true},
        {R"({"format":"webp","level":"custom","customMaxDimension":1e300,"customQuality":0.5})", kValidVideo,
         false, true},
        {R"({"format":"webp","level":"custom","customMaxDimension":"1000","customQuality":0.5})", kValidVideo,
         false, true},
        {goodImage, R"({"format":"mp4HEVC","level":"custom","customResolution":1000,"customBitrateMbps":3.5})",
         true, false},
        {goodImage, R"({"format":"mp4HEVC","level":"custom","customResolution":"fullHD","customBitrateMbps":3})",
         true, false},
        {goodImage, R"([1,2])", true, false},
    };
    for (const auto& c : cases) {
        auto value = decoded(("{\"image\":" + c.image + ",\"video\":" + c.video + "}").c_str());
        EXPECT_EQ(value.image == ImageOptions{}, !c.imageKept) << c.image;
        EXPECT_EQ(value.video == VideoOptions{}, !c.videoKept) << c.video;
    }
    auto kept = decoded(("{\"image\":" + goodImage + ",\"video\":" + kValidVideo + "}").c_str());
    EXPECT_EQ(kept.image, (ImageOptions{ImageFormat::webp, QualityLevel::custom, 1000, 0.5}));
    EXPECT_EQ(kept.video, (VideoOptions{VideoFormat::mp4HEVC, QualityLevel::custom, VideoResolution::hd, 3.5}));
}

TEST(ConversionSettingsJson, TopLevelMustBeAnObject) {
    EXPECT_FALSE(ConversionSettings::decode("[1]"));
    EXPECT_FALSE(ConversionSettings::decode("not json"));
    EXPECT_FALSE(ConversionSettings::decode(""));
    EXPECT_FALSE(decoded(R"({"removeLocation":"yes"})").removeLocation);
}

TEST(ConversionSettingsJson, RoundTripWritesResolutionAsItsLines) {
    const ConversionSettings defaults;
    auto json = defaults.toJson();
    EXPECT_EQ(json["video"]["customResolution"], 1080);
    EXPECT_EQ(json["image"]["format"], "original");
    EXPECT_EQ(ConversionSettings::decode(defaults.encode()), defaults);
    EXPECT_EQ(json.size(), 3u);
    EXPECT_EQ(json["image"].size(), 4u);
    EXPECT_EQ(json["video"].size(), 4u);
}

TEST(ConversionSettingsRules, IsOriginalIgnoresCustomFields) {
    EXPECT_TRUE((ImageOptions{ImageFormat::original, QualityLevel::original, 12, 0.2}.isOriginal()));
    EXPECT_FALSE((ImageOptions{ImageFormat::original, QualityLevel::high}.isOriginal()));
    EXPECT_TRUE((VideoOptions{VideoFormat::original, QualityLevel::original, VideoResolution::sd, 1}.isOriginal()));
    EXPECT_FALSE((VideoOptions{VideoFormat::mp4H264, QualityLevel::original}.isOriginal()));
}

TEST(ConversionSettingsRules, ImagePresets) {
    struct Case {
        ImageOptions options;
        std::optional<std::int64_t> side;
        double quality;
        std::string summary;
    };
    const std::vector<Case> cases{
        {{ImageFormat::jpeg, QualityLevel::original}, std::nullopt, 0.95, "Full size"},
        {{ImageFormat::jpeg, QualityLevel::high}, 4096, 0.90, "4096 px, 90%"},
        {{ImageFormat::jpeg, QualityLevel::medium}, 2048, 0.80, "2048 px, 80%"},
        {{ImageFormat::jpeg, QualityLevel::low}, 1024, 0.60, "1024 px, 60%"},
        {{ImageFormat::jpeg, QualityLevel::custom}, 2048, 0.85, "2048 px, 85%"},
        {{ImageFormat::jpeg, QualityLevel::custom, 0, 0.625}, std::nullopt, 0.625, "full size, 63%"},
        {{ImageFormat::jpeg, QualityLevel::custom, 500, 0.01}, 500, 0.1, "500 px, 1%"},
        {{ImageFormat::jpeg, QualityLevel::custom, -3, 7.0}, std::nullopt, 1.0, "full size, 700%"},
        {{ImageFormat::jpeg, QualityLevel::custom, 10, 1e300}, 10, 1.0,
         "10 px, " + std::to_string(std::numeric_limits<std::int64_t>::max()) + "%"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.options.longestSide(), c.side) << c.summary;
        EXPECT_DOUBLE_EQ(c.options.quality(), c.quality) << c.summary;
        EXPECT_EQ(c.options.summary(), c.summary);
    }
}

TEST(ConversionSettingsRules, TargetShortSide) {
    EXPECT_EQ((VideoOptions{VideoFormat::mp4H264, QualityLevel::original}.targetShortSide()), std::nullopt);
    EXPECT_EQ((VideoOptions{VideoFormat::mp4H264, QualityLevel::high}.targetShortSide()), 1080);
    EXPECT_EQ((VideoOptions{VideoFormat::mp4H264, QualityLevel::medium}.targetShortSide()), 720);
    EXPECT_EQ((VideoOptions{VideoFormat::mp4H264, QualityLevel::low}.targetShortSide()), 480);
    EXPECT_EQ((VideoOptions{VideoFormat::mp4H264, QualityLevel::custom, VideoResolution::qhd}.targetShortSide()),
              1440);
    EXPECT_EQ(
        (VideoOptions{VideoFormat::mp4H264, QualityLevel::custom, VideoResolution::original}.targetShortSide()),
        std::nullopt);
}

TEST(ConversionSettingsRules, Bitrate) {
    struct Case {
        QualityLevel level;
        std::int64_t shortSide;
        VideoCodec codec;
        double source;
        double customMbps;
        std::int64_t expected;
    };
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    const std::vector<Case> cases{
        {QualityLevel::high, 1080, VideoCodec::hevc, 0, 8, 6'000'000},
        {QualityLevel::high, 1080, VideoCodec::hevc, 4'000'000, 8, 4'400'000},
        {QualityLevel::low, 480, VideoCodec::av1, 0, 8, 840'000},
        {QualityLevel::original, 2160, VideoCodec::h264, 0, 8, 60'000'000},
        {QualityLevel::medium, 360, VideoCodec::h264, 300'000, 8, 500'000},
        {QualityLevel::medium, 699, VideoCodec::h264, 0, 8, 2'500'000},
        {QualityLevel::medium, 700, VideoCodec::h264, 0, 8, 5'000'000},
        {QualityLevel::medium, 1300, VideoCodec::vp9, 0, 8, 11'700'000},
        {QualityLevel::custom, 1080, VideoCodec::h264, 100, 0.1, 300'000},
        {QualityLevel::custom, 1080, VideoCodec::h264, 100, 12.5, 12'500'000},
        {QualityLevel::custom, 1080, VideoCodec::h264, 0, 1e300, kMax},
        {QualityLevel::custom, 1080, VideoCodec::h264, 0, std::numeric_limits<double>::infinity(), kMax},
        {QualityLevel::custom, 1080, VideoCodec::h264, 0, std::numeric_limits<double>::quiet_NaN(), 300'000},
        {QualityLevel::high, 1080, VideoCodec::h264, std::numeric_limits<double>::quiet_NaN(), 8, 10'000'000},
    };
    for (const auto& c : cases) {
        VideoOptions options{VideoFormat::mp4H264, c.level, VideoResolution::fullHD, c.customMbps};
        EXPECT_EQ(options.bitrate(c.shortSide, c.codec, c.source), c.expected)
            << rawValue(c.level) << " " << c.shortSide << " " << c.customMbps;
    }
}

TEST(ConversionSettingsRules, TypeIdentifiersAndFlags) {
    EXPECT_EQ(imageFormatFromTypeIdentifier("public.heif"), ImageFormat::heic);
    EXPECT_EQ(imageFormatFromTypeIdentifier("public.jpeg"), ImageFormat::jpeg);
    EXPECT_EQ(imageFormatFromTypeIdentifier("public.JPEG"), std::nullopt);
    EXPECT_EQ(imageFormatFromTypeIdentifier(std::nullopt), std::nullopt);
    EXPECT_EQ(imageFormatFromTypeIdentifier("com.compuserve.gif"), std::nullopt);
    for (auto format : allVideoFormats) {
        const bool afterMovHEVC = static_cast<int>(format) > static_cast<int>(VideoFormat::movHEVC);
        EXPECT_EQ(needsFFmpeg(format), afterMovHEVC) << rawValue(format);
    }
    EXPECT_TRUE(usesQuality(ImageFormat::webp));
    EXPECT_FALSE(usesQuality(ImageFormat::png));
    EXPECT_FALSE(note(ImageFormat::original));
    EXPECT_EQ(note(ImageFormat::tiff), "Lossless, very large.");
}

}  // namespace
}  // namespace kestrum
