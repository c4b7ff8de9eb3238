/*
 * Checks how a video plan is decided from an item's name, the chosen options, the location flag
 * and a description of the source, and then how that plan is carried out. The decisions run from a
 * table: each row becomes a plan whose road and location flag are compared every time, other
 * expectations only where the row sets them. Separate tests hold two readers of a source to the
 * same codecs and the same HDR answer, since the road depends on both. The last tests carry plans
 * out with a small writer in a temporary folder, where a wrong result or a stop must leave nothing
 * behind.
 */
#include "conversion/video_plan.h"

#include <gtest/gtest.h>

#include "base/cancelled_error.h"
#include "base/typed_error.h"
#include "conversion/ffmpeg_probe.h"
#include "conversion/video_converter.h"
#include "platform/media/media_description.h"
#include "support/temp_dir.h"

// Rows name only what they check; GCC 12 warns about every member a designated
// initializer leaves to its default.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace kestrum {
namespace {

using C = VideoContainer;
using F = VideoFormat;
using L = QualityLevel;
using R = VideoPlan::Road;
using V = VideoCodec;

// No file stands behind this path, so the plans made from the item rest on its name and on the
// source passed in beside it. The size and the source URL keep their defaults.
UploadItem itemNamed(const std::string& name) {
    UploadItem item;
    item.id = Uuid::make();
    item.fileURL = "/nowhere/" + name;
    item.name = name;
    return item;
}

// The resolution and bit rate count only at the custom level. A 3840x2160 source at medium expects
// a short side of 720 although the default resolution here is fullHD, so a row for another level
// can leave both out.
VideoOptions options(VideoFormat format, QualityLevel level, VideoResolution resolution = VideoResolution::fullHD,
                     double mbps = 8) {
    VideoOptions value;
    value.format = format;
    value.level = level;
    value.customResolution = resolution;
    value.customBitrateMbps = mbps;
    return value;
}

// One row: a source as either road reads it, what is asked, and what the plan
// must say; an expectation left out is not checked.
struct Row {
    // Rows that are about sizes or rates leave this default; rows about containers or output names
    // set it, because the extension decides what container the source counts as.
    std::string name = "clip.mp4";
    VideoSource source;
    VideoOptions options;
    bool removeLocation = false;
    // Compared for every row, unlike the optional fields below. A row that leaves it out therefore
    // asserts a transcode; it doesn't skip the check.
    R road = R::transcode;
    std::optional<VideoTarget> target;
    // Unsafe characters become underscores and the old extension gives way to the target's:
    // "a/b.mp4" gives "a_b.mp4". A leading dot doesn't start an extension, so ".mkv" gives
    // ".mkv.mp4". A stem of 300 letters is cut to 251, which with ".mp4" makes 255 bytes.
    std::optional<std::string> outputName;
    // The outer optional says whether to check, the inner one is the plan's own answer, which may
    // be empty. A row that expects no short side must write std::optional<int>(); a bare
    // std::nullopt would empty the outer one and skip the check silently.
    std::optional<std::optional<int>> shortSide;
    // Nested like the short side, with an empty inner value when a source side is 0. For 1919x1080
    // at a short side of 720 the width is 1919 * 720 / 1080 = 1279.33, rounded to 1279 and then
    // lowered to the even 1278. A 1x1 source would come to 0 and is raised to 2x2.
    std::optional<std::optional<FrameSize>> written;
    // In bits per second, though the custom option is in megabits. A known source rate caps the
    // result at that rate plus a tenth: 4'000'000 gives 4'400'000 where an unknown rate gives
    // 6'000'000. A custom 1e300 is held to 2'000'000'000 and doesn't overflow the integer.
    std::optional<std::int64_t> bitrate;
    // Depends on the target container as well as the level: MP4 and MOV rows expect 192000, 128000
    // and 96000 for high, medium and low, WebM rows 128000, 96000 and 64000. Custom and original
    // expect the same as high.
    std::optional<std::int64_t> audioBitrate;
    // Needs both an HDR source and a target codec that keeps it. The HLG rows expect true for HEVC
    // and AV1, false for H.264 and VP9; an SDR source going to HEVC expects false.
    std::optional<bool> keepHDR;
    // True when an HDR source goes to a target that doesn't keep HDR. It isn't simply the opposite
    // of keepHDR: for an SDR source both are false.
    std::optional<bool> toneMap;
    // Counted in frames, as twice the frame rate, rounded. 12.25 fps gives 24.5 and so 25, 0.1 fps
    // gives 0.2 and is raised to 1, and an unknown rate of 0 gives 60, the same as 30 fps would.
    std::optional<int> keyFrameInterval;
};

// The bit rate, frame rate and rotation stay at their defaults, so the default full HD size sets
// no cap on the bit rate by itself.
VideoSource h264(int width = 1920, int height = 1080) { return {.codec = V::h264, .width = width, .height = height}; }
VideoSource hevc(int width = 1920, int height = 1080) { return {.codec = V::hevc, .width = width, .height = height}; }
// A bit rate of 0 means unknown and sets no cap; a positive one lets a row check the cap.
VideoSource hlg(double bitRate = 0) {
    return {.codec = V::hevc, .width = 3840, .height = 2160, .bitRate = bitRate, .hdr = true};
}
// Width and height are the stored ones, before the rotation. At 90, -90 or 270 degrees the written
// frame swaps them, so 1920x1080 becomes 1080x1920 at the original level; at 180 they stay in
// place.
VideoSource rotated(int rotation, int width = 1920, int height = 1080) {
    return {.codec = V::h264, .width = width, .height = height, .rotation = rotation};
}
// The frame is small and fixed because these rows look only at the key-frame interval.
VideoSource atRate(double frameRate) { return {.codec = V::h264, .width = 640, .height = 360, .frameRate = frameRate}; }
FrameSize frame(int width, int height) { return {width, height}; }

// The road follows from comparing the source with the target. With the original level and the same
// codec, a matching container is kept, or remuxed if the location must go, and a differing
// container is remuxed. Another level or codec means a transcode. An mkv counts as MP4 here: HEVC
// in "a.mkv" is kept when mp4HEVC is asked for, yet remuxed for movHEVC.
TEST(VideoPlan, DecisionTable) {
    // A short side is the smaller of the level's and the source's: uhd asked of a 1280x720 source
    // stays at 720. If only the width is unknown the known height can still give a short side, but
    // no written frame. A new row should set just the expectations it is about, so that a change
    // of one rule fails the rows for that rule.
    const std::vector<Row> rows{
        // Nothing but the location to remove: a copy without it, or the file kept.
        {.name = "clip.MP4", .source = h264(), .options = options(F::original, L::original), .removeLocation = true,
         .road = R::remux, .target = VideoTarget{C::mp4, V::h264}, .outputName = "clip.mp4",
         .written = frame(1920, 1080)},
        {.name = "clip.mov", .source = h264(), .options = options(F::original, L::original), .removeLocation = true,
         .road = R::remux, .target = VideoTarget{C::mov, V::h264}, .outputName = "clip.mov"},
        {.name = "clip.webm", .source = {.codec = V::vp9}, .options = options(F::original, L::original),
         .removeLocation = true, .road = R::remux, .target = VideoTarget{C::webm, V::vp9}, .outputName = "clip.webm",
         .written = std::optional<FrameSize>()},
        {.name = "a.mkv", .source = h264(), .options = options(F::original, L::original), .removeLocation = true,
         .road = R::remux, .target = VideoTarget{C::mp4, V::h264}, .outputName = "a.mp4"},
        {.name = "a.mkv", .source = h264(), .options = options(F::original, L::original), .road = R::keep},
        {.name = "clip.m4v", .source = h264(), .options = options(F::mp4H264, L::original), .road = R::keep,
         .target = VideoTarget{C::mp4, V::h264}},
        // Same video, another container.
        {.name = "clip.mov", .source = h264(), .options = options(F::mp4H264, L::original), .road = R::remux,
         .target = VideoTarget{C::mp4, V::h264}, .outputName = "clip.mp4"},
        {.name = "clip.mp4", .source = hevc(), .options = options(F::movHEVC, L::original), .road = R::remux,
         .target = VideoTarget{C::mov, V::hevc}, .outputName = "clip.mov"},
        {.name = "a.mkv", .source = hevc(), .options = options(F::movHEVC, L::original), .road = R::remux,
         .target = VideoTarget{C::mov, V::hevc}, .audioBitrate = 192000},
        {.name = "a.mkv", .source = hevc(), .options = options(F::mp4HEVC, L::original), .road = R::keep},
        {.name = "clip.mp4", .source = {.codec = V::vp9}, .options = options(F::original, L::original),
         .removeLocation = true, .road = R::remux, .target = VideoTarget{C::mp4, V::vp9}},
        // Anything else is encoded again.
        {.name = "a.mkv", .source = hevc(), .options = options(F::mp4HEVC, L::high), .road = R::transcode},
        {.name = "clip.mp4", .source = hevc(), .options = options(F::movHEVC, L::high), .road = R::transcode,
         .target = VideoTarget{C::mov, V::hevc}, .outputName = "clip.mov"},
        {.name = "clip.mp4", .source = h264(), .options = options(F::mp4HEVC, L::original), .road = R::transcode,
         .target = VideoTarget{C::mp4, V::hevc}},
        {.name = "clip.mp4", .source = {.codec = V::av1}, .options = options(F::original, L::high),
         .road = R::transcode, .target = VideoTarget{C::mp4, V::av1}},
        {.name = "clip.mp4", .source = {.codec = V::av1}, .options = options(F::mp4HEVC, L::original),
         .road = R::transcode, .target = VideoTarget{C::mp4, V::hevc}},
        {.name = "a.mp4", .source = h264(), .options = options(F::webmVP9, L::original), .removeLocation = true,
         .road = R::transcode, .target = VideoTarget{C::webm, V::vp9}, .outputName = "a.webm"},
        // A source of unknown codec is never copied.
        {.name = "clip.qt", .source = {.width = 320, .height = 180}, .options = options(F::original, L::original),
         .removeLocation = true, .road = R::transcode, .target = VideoTarget{C::mov, V::h264},
         .outputName = "clip.mov", .written = frame(320, 180)},
        {.name = "a.mkv", .source = {}, .options = options(F::mp4H264, L::original), .road = R::transcode,
         .target = VideoTarget{C::mp4, V::h264}},
        // Targets of the original format: the container by the extension, the codec
        // by the source; WebM holds only AV1 and VP9.
        {.name = "a.mov", .source = hevc(), .options = options(F::original, L::high),
         .target = VideoTarget{C::mov, V::hevc}},
        {.name = "a.QT", .source = h264(), .options = options(F::original, L::high),
         .target = VideoTarget{C::mov, V::h264}},
        {.name = "a.mkv", .source = {.codec = V::av1}, .options = options(F::original, L::high),
         .target = VideoTarget{C::mp4, V::av1}},
        {.name = "a.webm", .source = {.codec = V::av1}, .options = options(F::original, L::high),
         .target = VideoTarget{C::webm, V::av1}},
        {.name = "a.webm", .source = h264(), .options = options(F::original, L::original), .road = R::transcode,
         .target = VideoTarget{C::webm, V::vp9}},
        {.name = "a.webm", .source = {}, .options = options(F::original, L::high),
         .target = VideoTarget{C::webm, V::vp9}},
        {.name = "a.avi", .source = {}, .options = options(F::original, L::high),
         .target = VideoTarget{C::mp4, V::h264}},
        // Every format names its target.
        {.name = "a.webm", .source = {.codec = V::vp9}, .options = options(F::mp4H264, L::high),
         .target = VideoTarget{C::mp4, V::h264}},
        {.name = "a.webm", .source = {.codec = V::vp9}, .options = options(F::mp4HEVC, L::high),
         .target = VideoTarget{C::mp4, V::hevc}},
        {.name = "a.mp4", .source = {.codec = V::vp9}, .options = options(F::movH264, L::high),
         .target = VideoTarget{C::mov, V::h264}},
        {.name = "a.mp4", .source = {.codec = V::vp9}, .options = options(F::movHEVC, L::high),
         .target = VideoTarget{C::mov, V::hevc}},
        {.name = "a.mp4", .source = h264(), .options = options(F::mp4AV1, L::high),
         .target = VideoTarget{C::mp4, V::av1}},
        {.name = "a.mp4", .source = h264(), .options = options(F::webmAV1, L::high),
         .target = VideoTarget{C::webm, V::av1}},
        {.name = "a.mp4", .source = h264(), .options = options(F::webmVP9, L::high),
         .target = VideoTarget{C::webm, V::vp9}},
        // The short side: the level's, never above the source's; a side of 0 is unknown.
        {.source = hevc(3840, 2160), .options = options(F::mp4HEVC, L::medium), .shortSide = 720,
         .written = frame(1280, 720)},
        {.source = hevc(3840, 2160), .options = options(F::mp4HEVC, L::custom, VideoResolution::uhd),
         .shortSide = 2160, .written = frame(3840, 2160)},
        {.source = hevc(1280, 720), .options = options(F::mp4HEVC, L::custom, VideoResolution::uhd), .shortSide = 720},
        {.source = hevc(), .options = options(F::mp4H264, L::original), .shortSide = 1080,
         .written = frame(1920, 1080)},
        {.source = hevc(0, 1080), .options = options(F::mp4H264, L::high), .shortSide = 1080,
         .written = std::optional<FrameSize>()},
        {.source = hevc(1920, 0), .options = options(F::mp4H264, L::original), .shortSide = std::optional<int>(),
         .written = std::optional<FrameSize>()},
        // The written frame: upright, scaled, rounded half away from zero, even, at least 2.
        {.source = rotated(90), .options = options(F::mp4HEVC, L::original), .shortSide = 1080,
         .written = frame(1080, 1920)},
        {.source = rotated(-90), .options = options(F::mp4H264, L::custom, VideoResolution::hd),
         .written = frame(720, 1280)},
        {.source = rotated(270), .options = options(F::mp4HEVC, L::custom, VideoResolution::hd),
         .written = frame(720, 1280)},
        {.source = rotated(180), .options = options(F::mp4HEVC, L::custom, VideoResolution::hd),
         .written = frame(1280, 720)},
        {.source = h264(1919, 1081), .options = options(F::mp4HEVC, L::custom, VideoResolution::hd),
         .written = frame(1278, 720)},
        {.source = h264(1919, 1080), .options = options(F::mp4HEVC, L::medium), .written = frame(1278, 720)},
        {.source = h264(1080, 1920), .options = options(F::mp4HEVC, L::medium), .written = frame(720, 1280)},
        {.source = h264(3840, 2160), .options = options(F::mp4HEVC, L::high), .written = frame(1920, 1080)},
        {.source = h264(640, 360), .options = options(F::mp4HEVC, L::custom, VideoResolution::fullHD),
         .written = frame(640, 360)},
        {.source = h264(641, 361), .options = options(F::mp4HEVC, L::custom, VideoResolution::original),
         .written = frame(640, 360)},
        {.source = h264(3, 3), .options = options(F::mp4HEVC, L::original), .written = frame(2, 2)},
        {.source = h264(1, 1), .options = options(F::mp4HEVC, L::custom, VideoResolution::original),
         .written = frame(2, 2)},
        {.source = h264(4000, 1), .options = options(F::mp4HEVC, L::custom, VideoResolution::sd),
         .written = frame(2000, 2)},
        // Bit rates, HDR and the key-frame interval of two seconds.
        {.source = hlg(), .options = options(F::mp4HEVC, L::high), .bitrate = 6'000'000, .audioBitrate = 192000,
         .keepHDR = true, .toneMap = false},
        {.source = hlg(4'000'000), .options = options(F::mp4HEVC, L::high), .bitrate = 4'400'000},
        {.source = hlg(), .options = options(F::mp4AV1, L::high), .bitrate = 4'200'000, .keepHDR = true},
        {.source = hlg(), .options = options(F::mp4H264, L::medium), .audioBitrate = 128000, .keepHDR = false,
         .toneMap = true},
        {.source = hlg(), .options = options(F::webmVP9, L::medium), .bitrate = 3'250'000, .keepHDR = false,
         .toneMap = true},
        {.source = hevc(), .options = options(F::mp4HEVC, L::high), .keepHDR = false, .toneMap = false},
        {.source = hlg(), .options = options(F::mp4H264, L::low), .audioBitrate = 96000},
        {.source = {.codec = V::vp9, .width = 1280, .height = 720, .bitRate = 1'000'000},
         .options = options(F::movH264, L::low), .bitrate = 1'100'000},
        {.source = h264(), .options = options(F::webmVP9, L::custom, VideoResolution::fullHD, 1e300),
         .bitrate = 2'000'000'000},
        {.name = "a.webm", .source = {.codec = V::vp9}, .options = options(F::original, L::original),
         .removeLocation = true, .road = R::remux, .audioBitrate = 128000},
        {.source = h264(), .options = options(F::webmVP9, L::low), .audioBitrate = 64000},
        {.source = h264(), .options = options(F::webmAV1, L::medium), .audioBitrate = 96000},
        {.source = h264(), .options = options(F::webmVP9, L::high), .audioBitrate = 128000},
        {.source = h264(), .options = options(F::webmVP9, L::custom), .audioBitrate = 128000},
        {.source = h264(), .options = options(F::movH264, L::custom), .audioBitrate = 192000},
        {.source = atRate(29.97), .options = options(F::mp4H264, L::high), .keyFrameInterval = 60},
        {.source = atRate(0), .options = options(F::mp4H264, L::high), .keyFrameInterval = 60},
        {.source = atRate(12.25), .options = options(F::webmVP9, L::high), .keyFrameInterval = 25},
        {.source = atRate(60), .options = options(F::mp4H264, L::high), .keyFrameInterval = 120},
        {.source = atRate(0.1), .options = options(F::mp4H264, L::high), .keyFrameInterval = 1},
        // The output's name: one safe component with the target's extension.
        {.name = "", .source = h264(), .options = options(F::mp4H264, L::high), .outputName = "Video.mp4"},
        {.name = "holiday", .source = h264(), .options = options(F::mp4H264, L::high), .outputName = "holiday.mp4"},
        {.name = ".mkv", .source = h264(), .options = options(F::mp4H264, L::high), .outputName = ".mkv.mp4"},
        {.name = "Holiday 2024.MKV", .source = h264(), .options = options(F::mp4H264, L::high),
         .outputName = "Holiday 2024.mp4"},
        {.name = "../up.mov", .source = h264(), .options = options(F::mp4H264, L::high), .outputName = ".._up.mp4"},
        {.name = "a/b.mp4", .source = h264(), .options = options(F::mp4H264, L::high), .outputName = "a_b.mp4"},
        {.name = "a\nb.mov", .source = h264(), .options = options(F::mp4H264, L::high), .outputName = "a_b.mp4"},
        {.name = "two.dots.mov", .source = h264(), .options = options(F::webmVP9, L::high),
         .outputName = "two.dots.webm"},
        {.name = std::string(300, 'x') + ".mov", .source = h264(), .options = options(F::mp4H264, L::high),
         .outputName = std::string(251, 'x') + ".mp4"},
    };
    for (const Row& row : rows) {
        // Making the plan is pure decision here: the item's path leads to no file, and what would
        // be read from one comes in as the source.
        const VideoPlan plan = VideoPlan::make(itemNamed(row.name), row.options, row.removeLocation, row.source);
        // Many rows share the default name, so the size, format and level are added to tell them
        // apart in a failure message. The trace lasts until the end of this turn of the loop and
        // covers the checks below.
        SCOPED_TRACE(row.name + " " + std::to_string(row.source.width) + "x" + std::to_string(row.source.height) +
                     " to " + std::string(rawValue(row.options.format)) + "/" +
                     std::string(rawValue(row.options.level)));
        // These are EXPECT checks, so one wrong value doesn't hide the others of the same row or
        // stop the later rows.
        EXPECT_EQ(plan.road, row.road);
        EXPECT_EQ(plan.removeLocation, row.removeLocation);
        if (row.target) {
            EXPECT_EQ(plan.target, *row.target);
        }
        if (row.outputName) {
            EXPECT_EQ(plan.outputName, *row.outputName);
        }
        if (row.shortSide) {
            // One dereference removes only the outer optional. The comparison is between two
            // optionals, so an expected empty value passes only if the plan has none either.
            EXPECT_EQ(plan.targetShortSide, *row.shortSide);
        }
        if (row.written) {
            EXPECT_EQ(plan.writtenSize, *row.written);
        }
        if (row.bitrate) {
            EXPECT_EQ(plan.videoBitrate, *row.bitrate);
        }
        if (row.audioBitrate) {
            EXPECT_EQ(plan.audioBitrate, *row.audioBitrate);
        }
        if (row.keepHDR) {
            EXPECT_EQ(plan.keepHDR, *row.keepHDR);
        }
        if (row.toneMap) {
            EXPECT_EQ(plan.toneMap, *row.toneMap);
        }
        if (row.keyFrameInterval) {
            EXPECT_EQ(plan.keyFrameInterval, *row.keyFrameInterval);
        }
    }
}

// The answer needs only the options and the location flag, so it can be had before a source is
// read. The first case sets a custom resolution and bit rate that must not count at the original
// level; the others each change one of flag, format and level.
TEST(VideoPlan, NothingAskedOpensNothing) {
    EXPECT_TRUE(VideoPlan::nothingAsked(options(F::original, L::original, VideoResolution::sd, 1), false));
    EXPECT_FALSE(VideoPlan::nothingAsked(options(F::original, L::original), true));
    EXPECT_FALSE(VideoPlan::nothingAsked(options(F::mp4H264, L::original), false));
    EXPECT_FALSE(VideoPlan::nothingAsked(options(F::original, L::low), false));
}

// Each road names the source's codec its own way; both come to the same codecs.
TEST(VideoPlan, CodecsByFourCharacterCodeAndByName) {
    // Several tags lead to HEVC, and the match is exact in case: "AVC1" is unknown while "avc1" is
    // H.264. Unknown is an empty optional, not an error, and the table above shows that such a
    // source is transcoded rather than copied.
    const std::vector<std::pair<std::string, std::optional<VideoCodec>>> fourCCs{
        {"avc1", V::h264}, {"hvc1", V::hevc}, {"hev1", V::hevc},  {"dvh1", V::hevc},
        {"dvhe", V::hevc}, {"muxa", V::hevc}, {"av01", V::av1},   {"vp09", V::vp9},
        {"apcn", std::nullopt}, {"AVC1", std::nullopt}, {"", std::nullopt}};
    for (const auto& [tag, codec] : fourCCs) EXPECT_EQ(VideoConverter::sourceCodec(tag), codec) << tag;
    const std::vector<std::pair<std::string, std::optional<VideoCodec>>> names{
        {"h264", V::h264}, {"hevc", V::hevc}, {"av1", V::av1}, {"vp9", V::vp9},
        {"H264", std::nullopt}, {"mpeg4", std::nullopt}, {"", std::nullopt}};
    for (const auto& [name, codec] : names) {
        // A fresh probe for each name leaves the codec name as the only field set, so the result
        // can't come from an earlier turn.
        FFmpegProbe probe;
        probe.codecName = name;
        EXPECT_EQ(probe.codec(), codec) << name;
    }
}

// Both readers give the plan the same source for the same file.
TEST(VideoPlan, BothReadersDescribeTheSameSource) {
    // The two readers start from different spellings of the same facts: the tag "hvc1" against the
    // name "hevc", and a transfer constant against "arib-std-b67". Each has to translate its own
    // before the sources can be equal. A field added to one reader needs its counterpart here.
    MediaDescription description;
    description.videoStream = 0;
    description.codecTag = "hvc1";
    description.width = 3840;
    description.height = 2160;
    description.rotation = 90;
    description.nominalFrameRate = 25;
    description.estimatedDataRate = 4'000'000;
    description.transferFunction = std::string(kTransferHLG);
    FFmpegProbe probe;
    probe.codecName = "hevc";
    probe.width = 3840;
    probe.height = 2160;
    probe.rotation = 90;
    probe.frameRate = 25;
    probe.bitRate = 4'000'000;
    probe.colorTransfer = "arib-std-b67";
    EXPECT_EQ(VideoConverter::source(description), probe.source());
    EXPECT_TRUE(probe.source().hdr);
    // Only the transfer changes; HEVC and the 4K size stay. HDR must therefore follow from the
    // transfer alone, and source() must work from the probe's present fields.
    probe.colorTransfer = "bt709";
    EXPECT_FALSE(probe.source().hdr);
}

TEST(VideoPlan, OnlyHlgAndPqAreHDR) {
    EXPECT_TRUE(isHDRTransfer(std::string(kTransferHLG)));
    EXPECT_TRUE(isHDRTransfer(std::string(kTransferPQ)));
    EXPECT_FALSE(isHDRTransfer(std::string(kTransferBT709)));
    // A source that names no transfer counts as SDR, so it is neither kept as HDR nor tone mapped.
    EXPECT_FALSE(isHDRTransfer(std::nullopt));
    // Names with a constant are translated, "unknown" becomes an empty optional, and other names
    // pass through unchanged. "no-such-transfer" thus survives as text, and isn't mistaken for a
    // missing value.
    const std::vector<std::pair<std::string, std::optional<std::string>>> ffmpegNames{
        {"arib-std-b67", std::string(kTransferHLG)}, {"smpte2084", std::string(kTransferPQ)},
        {"bt709", std::string(kTransferBT709)},      {"smpte170m", "smpte170m"},
        {"unknown", std::nullopt},                   {"no-such-transfer", "no-such-transfer"}};
    for (const auto& [name, transfer] : ffmpegNames) EXPECT_EQ(transferFunctionNamed(name), transfer) << name;
}

TEST(VideoPlan, TheWrittenFileIsCheckedAgainstThePlan) {
    const VideoPlan plan = VideoPlan::make(itemNamed("a.mp4"), options(F::mp4H264, L::medium), false, h264());
    // The rows below are built around this size, a 1920x1080 source brought to a short side of
    // 720, so the test stops here if the plan differs.
    ASSERT_EQ(plan.writtenSize, frame(1280, 720));
    // An empty second value means that nothing is wrong. The third row has no video and also a
    // size of 0x0, yet expects the message about the video, so that check must come before the
    // size. The size must match exactly: 722 lines instead of 720 is already an error.
    const std::vector<std::pair<std::optional<WrittenVideo>, std::optional<std::string>>> rows{
        {WrittenVideo{true, 1280, 720, 1.5}, std::nullopt},
        {std::nullopt, "the written file can't be read"},
        {WrittenVideo{false, 0, 0, 1.5}, "the written file has no video"},
        {WrittenVideo{true, 1280, 722, 1.5}, "the written video has the wrong size"},
        {WrittenVideo{true, 1280, 720, 0}, "the written video has no duration"},
    };
    for (const auto& [written, problem] : rows) EXPECT_EQ(plan.problemWith(written), problem);
}

// GoogleTest builds a new fixture for each test, so each starts with its own temporary folder and
// an empty written path.
class CarryOut : public ::testing::Test {
protected:
    // A local code makes TypedError<Code> a type of its own, so a caught error is known to come
    // from the writer's fail.
    enum class Code { failed };

    // Writes five bytes and reports whatever read-back it is given, so a test can pair a real file
    // with a right or wrong result. The write function holds the fixture's this pointer, so the
    // writer must not outlive the test; the read-back value is copied into its function.
    VideoWriter writer(WrittenVideo readBack) {
        VideoWriter value;
        value.write = [this](const std::filesystem::path& output) {
            written_ = output;
            testing::writeFile(output, "movie");
        };
        value.readBack = [readBack](const std::filesystem::path&) { return std::optional(readBack); };
        // Ends the run by throwing, with a prefix that lets a test see the plan's own message
        // passed through.
        value.fail = [](const std::string& detail) { throw TypedError<Code>(Code::failed, "failed: " + detail); };
        return value;
    }

    // Counts direct children only, without descending. That is enough, since each result lies in a
    // folder of its own and a folder left behind, even an empty one, would count.
    std::size_t entries() const { return std::distance(std::filesystem::directory_iterator(temp_.path()), {}); }

    testing::TempDir temp_;
    std::filesystem::path written_;
};

TEST_F(CarryOut, TheNewItemHoldsTheWrittenFile) {
    const VideoPlan plan = VideoPlan::make(itemNamed("a.mov"), options(F::mp4H264, L::medium), false, h264());
    std::vector<double> progress;
    // The read-back agrees with the plan, 720 lines with a positive duration, so the run gets
    // through to the new item.
    const UploadItem item = plan.carryOut(temp_.path(), writer({true, 1280, 720, 2}),
                                          [&](double fraction) { progress.push_back(fraction); }, {});
    EXPECT_EQ(item.fileURL, written_);
    EXPECT_EQ(item.fileURL.filename(), "a.mp4");
    EXPECT_EQ(item.name, "a.mp4");
    EXPECT_TRUE(item.fileURL.parent_path().filename().string().starts_with("converted-"));
    EXPECT_EQ(item.fileURL.parent_path().parent_path(), temp_.path());
    // The five bytes of "movie". The size has to come from the written file, as the original item
    // was given none.
    EXPECT_EQ(item.size, 5);
    EXPECT_FALSE(item.sourceURL);
    // The writer reports no progress itself, so the single 1.0 comes from the plan on completion.
    EXPECT_EQ(progress, std::vector<double>{1.0});
}

TEST_F(CarryOut, AWrongResultOrAStopLeavesNothing) {
    const VideoPlan plan = VideoPlan::make(itemNamed("a.mov"), options(F::mp4H264, L::medium), false, h264());
    try {
        // The read-back gives the source's 1920x1080 where the plan wants 1280x720, as if the
        // scaling had been skipped.
        plan.carryOut(temp_.path(), writer({true, 1920, 1080, 2}), nullptr, {});
        ADD_FAILURE() << "a wrong size was accepted";
    } catch (const TypedError<Code>& error) {
        EXPECT_STREQ(error.what(), "failed: the written video has the wrong size");
    }
    // The file had been written before the check failed, so both it and its folder must have been
    // removed again.
    EXPECT_EQ(entries(), 0u);

    std::stop_source stop;
    VideoWriter stopping = writer({true, 1280, 720, 2});
    // Asks for the stop only once the file exists. The read-back would be accepted, so only a look
    // at the token after writing can end this in a cancellation, and the finished file must still
    // go.
    stopping.write = [&](const std::filesystem::path& output) {
        testing::writeFile(output, "movie");
        stop.request_stop();
    };
    EXPECT_THROW(plan.carryOut(temp_.path(), stopping, nullptr, stop.get_token()), CancelledError);
    EXPECT_EQ(entries(), 0u);

    // A transcode from an unknown size fails before any folder is made.
    const VideoPlan unknown = VideoPlan::make(itemNamed("a.mov"), options(F::mp4H264, L::medium), false, h264(0, 0));
    bool wrote = false;
    VideoWriter never = writer({});
    never.write = [&](const std::filesystem::path&) { wrote = true; };
    EXPECT_THROW(unknown.carryOut(temp_.path(), never, nullptr, {}), TypedError<Code>);
    EXPECT_FALSE(wrote);
    EXPECT_EQ(entries(), 0u);
}

TEST(TranscodePumps, PumpNames) {
    EXPECT_EQ(transcodePumpLabel(1), "kestrum.transcode.1");
    // Linux allows a thread name 15 characters and a closing zero, so a longer one would be
    // refused. A two-digit number is used because it takes more room.
    EXPECT_LE(transcodePumpThreadName(12).size(), 15u);
}

}  // namespace
}  // namespace kestrum
