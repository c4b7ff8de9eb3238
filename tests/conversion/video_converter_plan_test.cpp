/*
 * Checks the decisions made before a video is converted, with made-up items and descriptions in
 * place of real files. An item's name and options first go through roadBeforeOpening, which may
 * settle the road at once; otherwise plan adds a MediaDescription and gives the road, container,
 * codec, name, size and rates. Most tests are tables whose rows go through one call, with the
 * row's input printed on failure. The last tests cover the frame size and the thread names a
 * transcode uses.
 */
#include <gtest/gtest.h>

#include "conversion/video_converter.h"
#include "platform/media_transcode.h"

namespace kestrum {
namespace {

using Road = VideoConverter::Road;

// The path leads nowhere on purpose: the functions under test have to decide from the name, the
// options and the description, without reading the file.
UploadItem itemNamed(const std::string& name) {
    UploadItem item;
    item.id = Uuid::make();
    item.fileURL = "/nowhere/" + name;
    item.name = name;
    return item;
}

VideoOptions options(VideoFormat format, QualityLevel level) {
    VideoOptions value;
    value.format = format;
    value.level = level;
    return value;
}

// Stands in for an opened file with a video stream at index 0. Fields not set here, such as the
// rotation and the data rate, keep their defaults until a test changes them.
MediaDescription described(std::string codecTag, int width, int height, std::optional<std::string> transfer = {}) {
    MediaDescription description;
    description.videoStream = 0;
    description.codecTag = std::move(codecTag);
    description.width = width;
    description.height = height;
    description.transferFunction = std::move(transfer);
    return description;
}

TEST(VideoConverterPlan, SourceCodecByFourCharacterCode) {
    // Five tags lead to HEVC. The match is exact: "AVC1" in capitals is as unknown as an empty
    // tag, and an unknown tag gives no codec rather than an error.
    const std::vector<std::pair<std::string, std::optional<VideoCodec>>> rows{
        {"avc1", VideoCodec::h264}, {"hvc1", VideoCodec::hevc}, {"hev1", VideoCodec::hevc},
        {"dvh1", VideoCodec::hevc}, {"dvhe", VideoCodec::hevc}, {"muxa", VideoCodec::hevc},
        {"av01", VideoCodec::av1},  {"vp09", VideoCodec::vp9},  {"apcn", std::nullopt},
        {"AVC1", std::nullopt},     {"", std::nullopt}};
    for (const auto& [tag, codec] : rows) EXPECT_EQ(VideoConverter::sourceCodec(tag), codec) << tag;
}

// A source that states no transfer function counts as SDR.
TEST(VideoConverterPlan, OnlyHlgAndPqAreHDR) {
    EXPECT_TRUE(isHDRTransfer(std::string(kTransferHLG)));
    EXPECT_TRUE(isHDRTransfer(std::string(kTransferPQ)));
    EXPECT_FALSE(isHDRTransfer(std::string(kTransferBT709)));
    EXPECT_FALSE(isHDRTransfer(std::nullopt));
}

// The ffmpeg program road reads ffprobe's names; both roads then share one HDR rule.
TEST(VideoConverterPlan, FFmpegTransferNames) {
    // "unknown" becomes no value at all, while a name without a counterpart passes through
    // unchanged. The HDR rule therefore gets either a known constant, the raw name or nothing.
    const std::vector<std::pair<std::string, std::optional<std::string>>> rows{
        {"arib-std-b67", std::string(kTransferHLG)}, {"smpte2084", std::string(kTransferPQ)},
        {"bt709", std::string(kTransferBT709)},      {"smpte170m", "smpte170m"},
        {"unknown", std::nullopt},                   {"no-such-transfer", "no-such-transfer"}};
    for (const auto& [name, transfer] : rows) EXPECT_EQ(transferFunctionNamed(name), transfer) << name;
}

// An empty road means that name and options are not enough and the source has to be opened before
// plan can choose.
TEST(VideoConverterPlan, RoadBeforeOpening) {
    struct Row {
        std::string name;
        VideoOptions options;
        bool removeLocation;
        std::optional<Road> road;
    };
    // Custom figures count at the custom level. Here the level is original, so the 1 Mbit/s and
    // the SD size must not turn a plain keep into a conversion.
    VideoOptions customOriginal = options(VideoFormat::original, QualityLevel::original);
    customOriginal.customBitrateMbps = 1;
    customOriginal.customResolution = VideoResolution::sd;
    // With nothing to change even a WebM is kept. Otherwise a WebM or Matroska source, or an AV1
    // or VP9 target, goes to ffmpeg whatever the stream holds. "clip.MKV" shows that the extension
    // is compared without regard to case.
    const std::vector<Row> rows{
        {"clip.webm", options(VideoFormat::original, QualityLevel::original), false, Road::keep},
        {"clip.mp4", customOriginal, false, Road::keep},
        {"clip.webm", options(VideoFormat::mp4H264, QualityLevel::original), false, Road::ffmpeg},
        {"clip.MKV", options(VideoFormat::original, QualityLevel::original), true, Road::ffmpeg},
        {"clip.mp4", options(VideoFormat::mp4AV1, QualityLevel::original), false, Road::ffmpeg},
        {"clip.mov", options(VideoFormat::webmAV1, QualityLevel::high), false, Road::ffmpeg},
        {"clip.mov", options(VideoFormat::webmVP9, QualityLevel::low), false, Road::ffmpeg},
        {"clip.mp4", options(VideoFormat::mp4H264, QualityLevel::original), false, std::nullopt},
        {"clip.mov", options(VideoFormat::original, QualityLevel::original), true, std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(VideoConverter::roadBeforeOpening(itemNamed(row.name), row.options, row.removeLocation), row.road)
            << row.name;
}

TEST(VideoConverterPlan, DecisionTable) {
    struct Row {
        std::string name;
        VideoOptions options;
        bool removeLocation;
        MediaDescription source;
        Road road;
        VideoContainer container;
        VideoCodec codec;
        std::string outputName;
    };
    const auto mp4 = VideoContainer::mp4;
    const auto mov = VideoContainer::mov;
    // A codec that already fits, at original quality, is copied when the container or the location
    // has to change, and kept when neither does. A .m4v counts as MP4, so it is kept although the
    // planned name says .mp4. AV1 can be read on the transcode road, but AV1 or VP9 as the target
    // needs ffmpeg, even when the request is just to drop the location. The unknown "apcn" falls
    // back to H.264 in its own container.
    const std::vector<Row> rows{
        {"clip.MP4", options(VideoFormat::original, QualityLevel::original), true, described("avc1", 320, 180),
         Road::remux, mp4, VideoCodec::h264, "clip.mp4"},
        {"clip.mov", options(VideoFormat::original, QualityLevel::original), true, described("avc1", 320, 180),
         Road::remux, mov, VideoCodec::h264, "clip.mov"},
        {"clip.m4v", options(VideoFormat::mp4H264, QualityLevel::original), false, described("avc1", 320, 180),
         Road::keep, mp4, VideoCodec::h264, "clip.mp4"},
        {"clip.mov", options(VideoFormat::mp4H264, QualityLevel::original), false, described("avc1", 320, 180),
         Road::remux, mp4, VideoCodec::h264, "clip.mp4"},
        {"clip.mp4", options(VideoFormat::movHEVC, QualityLevel::original), false, described("hvc1", 320, 180),
         Road::remux, mov, VideoCodec::hevc, "clip.mov"},
        {"clip.mp4", options(VideoFormat::movHEVC, QualityLevel::high), false, described("hvc1", 320, 180),
         Road::transcode, mov, VideoCodec::hevc, "clip.mov"},
        {"clip.mp4", options(VideoFormat::mp4HEVC, QualityLevel::original), false, described("avc1", 320, 180),
         Road::transcode, mp4, VideoCodec::hevc, "clip.mp4"},
        {"clip.mp4", options(VideoFormat::original, QualityLevel::high), false, described("av01", 320, 180),
         Road::ffmpeg, mp4, VideoCodec::av1, "clip.mp4"},
        {"clip.mp4", options(VideoFormat::mp4HEVC, QualityLevel::original), false, described("av01", 320, 180),
         Road::transcode, mp4, VideoCodec::hevc, "clip.mp4"},
        {"clip.qt", options(VideoFormat::original, QualityLevel::original), true, described("apcn", 320, 180),
         Road::transcode, mov, VideoCodec::h264, "clip.mov"},
        {"clip.mp4", options(VideoFormat::original, QualityLevel::original), true, described("vp09", 320, 180),
         Road::ffmpeg, mp4, VideoCodec::vp9, "clip.mp4"},
    };
    for (const Row& row : rows) {
        const auto plan = VideoConverter::plan(itemNamed(row.name), row.options, row.removeLocation, row.source);
        // The codec tag is printed too, since several rows share the name clip.mp4.
        EXPECT_EQ(plan.road, row.road) << row.name << " " << row.source.codecTag;
        EXPECT_EQ(plan.container, row.container) << row.name;
        EXPECT_EQ(plan.codec, row.codec) << row.name;
        EXPECT_EQ(plan.outputName, row.outputName) << row.name;
    }
}

// The short side is the smaller of the level's or custom size and the source's own. UHD asked of a
// 1280x720 source gives 720, and medium on 3840x2160 gives 720 as well.
TEST(VideoConverterPlan, TargetShortSideNeverAboveTheSource) {
    const UploadItem item = itemNamed("clip.mp4");
    VideoOptions uhd = options(VideoFormat::mp4HEVC, QualityLevel::custom);
    uhd.customResolution = VideoResolution::uhd;
    struct Row {
        VideoOptions options;
        MediaDescription source;
        std::optional<int> shortSide;
    };
    const std::vector<Row> rows{
        {options(VideoFormat::mp4HEVC, QualityLevel::medium), described("hvc1", 3840, 2160), 720},
        {uhd, described("hvc1", 3840, 2160), 2160},
        {uhd, described("hvc1", 1280, 720), 720},
        {options(VideoFormat::mp4H264, QualityLevel::original), described("hvc1", 1920, 1080), 1080},
        // A width or height of 0 is unknown, never a size.
        {options(VideoFormat::mp4H264, QualityLevel::high), described("hvc1", 0, 1080), 1080},
        {options(VideoFormat::mp4H264, QualityLevel::original), described("hvc1", 1920, 0), std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(VideoConverter::plan(item, row.options, false, row.source).targetShortSide, row.shortSide)
            << row.source.width << "x" << row.source.height;

    // A quarter turn swaps width and height but not which of them is shorter, so 1920x1080 still
    // gives 1080.
    MediaDescription portrait = described("hvc1", 1920, 1080);
    portrait.rotation = 90;
    EXPECT_EQ(VideoConverter::plan(item, options(VideoFormat::mp4H264, QualityLevel::original), false, portrait)
                  .targetShortSide,
              1080);
}

TEST(VideoConverterPlan, BitRatesAndHDR) {
    const UploadItem item = itemNamed("clip.mp4");
    MediaDescription hlg = described("hvc1", 3840, 2160, std::string(kTransferHLG));
    // No data rate is set yet, so the figure comes from the level alone.
    auto plan = VideoConverter::plan(item, options(VideoFormat::mp4HEVC, QualityLevel::high), false, hlg);
    EXPECT_EQ(plan.bitrate, 6'000'000);
    EXPECT_EQ(plan.audioBitrate, 192000);
    EXPECT_TRUE(plan.keepHDR);
    // A known source rate lowers the target: 4,000,000 plus a tenth is 4,400,000, which is below
    // the level's 6,000,000. The spare tenth is part of the expected value.
    hlg.estimatedDataRate = 4'000'000;
    plan = VideoConverter::plan(item, options(VideoFormat::mp4HEVC, QualityLevel::high), false, hlg);
    EXPECT_EQ(plan.bitrate, 4'400'000);

    // The source is the same HLG video as before. H.264 as the target is what makes keepHDR false
    // here, and the audio rate follows the level: 192, 128 and 96 kbit/s from high to low.
    plan = VideoConverter::plan(item, options(VideoFormat::mp4H264, QualityLevel::medium), false, hlg);
    EXPECT_FALSE(plan.keepHDR);
    EXPECT_EQ(plan.audioBitrate, 128000);
    plan = VideoConverter::plan(item, options(VideoFormat::mp4H264, QualityLevel::low), false, hlg);
    EXPECT_EQ(plan.audioBitrate, 96000);
}

TEST(VideoConverterPlan, OutputNamesAreOneSafeComponent) {
    // A slash or a line break becomes an underscore, so "../up.mov" cannot name a parent folder.
    // Just the last extension is replaced, and an empty name becomes "Video". The long name is cut
    // to 251 characters, because 251 + 4 for ".mp4" makes 255, the usual limit for one file name.
    const std::vector<std::pair<std::string, std::string>> rows{
        {"clip.MP4", "clip.mp4"},   {"", "Video.mp4"},          {"holiday", "holiday.mp4"},
        {"../up.mov", ".._up.mp4"}, {"a\nb.mov", "a_b.mp4"},     {"two.dots.mov", "two.dots.mp4"},
        {std::string(300, 'x') + ".mov", std::string(251, 'x') + ".mp4"},
    };
    for (const auto& [name, expected] : rows) {
        const auto plan = VideoConverter::plan(itemNamed(name), options(VideoFormat::mp4H264, QualityLevel::high),
                                               false, described("avc1", 320, 180));
        EXPECT_EQ(plan.outputName, expected) << name;
        EXPECT_EQ(plan.outputName.find('/'), std::string::npos);
    }
}

TEST(TranscodeFrameSize, EvenAndNeverEnlarged) {
    struct Row {
        FrameSize upright;
        std::optional<int> target;
        FrameSize expected;
    };
    // The target applies to the shorter side and the other side follows, rounded down to even:
    // 1919 × 720 / 1080 = 1279.3 gives 1278. A side never falls below 2, as 3x3 with a target of 1
    // shows. Without a target just the rounding is left, so 321x181 becomes 320x180.
    const std::vector<Row> rows{
        {{3840, 2160}, 1080, {1920, 1080}}, {{1080, 1920}, 720, {720, 1280}}, {{1919, 1080}, 720, {1278, 720}},
        {{3, 3}, 1, {2, 2}},                {{320, 180}, 1080, {320, 180}},   {{321, 181}, std::nullopt, {320, 180}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(transcodeFrameSize(row.upright, row.target), row.expected)
            << row.upright.width << "x" << row.upright.height;
}

TEST(TranscodeFrameSize, PumpNames) {
    EXPECT_EQ(transcodePumpLabel(1), "kestrum.transcode.1");
    // Linux allows a thread name 15 characters and a terminating zero, and refuses a longer one.
    // Index 12 tests a number of two digits.
    EXPECT_LE(transcodePumpThreadName(12).size(), 15u);
}

}  // namespace
}  // namespace kestrum
