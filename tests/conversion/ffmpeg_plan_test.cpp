/*
 * Checks how an upload, its probe result and the chosen options become an ffmpeg command line, by
 * comparing planned values with expected ones. The small builders make inputs with fixed defaults,
 * a test changes the fields it cares about, and FFmpegPlan::make returns either a plan or an empty
 * optional. A plan is then asked for its road, output name, frame size or argument vector. Two
 * tests skip the plan and call FFmpegConverter directly, for the target choice and for progress
 * parsing. The test code creates no media files, so the paths are plain text to compare.
 */
#include "conversion/ffmpeg_plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "conversion/ffmpeg_converter.h"
#include "conversion/ffmpeg_error.h"

namespace kestrum {
namespace {

using Strings = std::vector<std::string>;
using ::testing::ElementsAreArray;

// Compared as one whole argument, so adding, dropping or reordering a demuxer name in the
// converter has to be repeated here.
const std::string whitelist = "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,mpegts,mpeg,mpegvideo,flv,asf,ogg,mxf,ivf,dv,obu";

UploadItem item(const std::string& name) {
    UploadItem item;
    item.name = name;
    item.fileURL = "/in/" + name;
    return item;
}

// Ten seconds at 1920x1080 unless told otherwise. Audio, frame rate, rotation and colour fields
// keep the struct's own defaults, so a test that depends on one of them sets it on the returned
// copy.
FFmpegProbe probe(const std::string& codec, std::int64_t width = 1920, std::int64_t height = 1080) {
    FFmpegProbe probe;
    probe.duration = 10;
    probe.width = width;
    probe.height = height;
    probe.codecName = codec;
    return probe;
}

VideoOptions options(VideoFormat format, QualityLevel level) {
    VideoOptions options;
    options.format = format;
    options.level = level;
    return options;
}

// The prefix shared by the full vectors. Order matters to ffmpeg: options apply to the next file
// named, so both whitelists must come before -i to govern the input. The file: prefix stops a path
// that contains a colon from being read as another protocol.
Strings leading(const std::string& input) {
    return {"-hide_banner", "-nostdin", "-y", "-loglevel", "error", "-progress", "pipe:1", "-nostats",
            "-protocol_whitelist", "file", "-format_whitelist", whitelist, "-i", "file:" + input};
}

// Joins the parts in the order given, which lets clearLocation sit in the middle of an expected
// vector.
Strings concat(std::initializer_list<Strings> parts) {
    Strings all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Expected only when location removal is requested, and placed after -map_metadata 0. That option
// copies the source's tags, and an assignment with nothing after the equals sign then makes ffmpeg
// drop the named one.
const Strings clearLocation{"-metadata", "location=", "-metadata", "location-eng=", "-metadata",
                            "com.apple.quicktime.location.ISO6709=", "-metadata",
                            "com.apple.quicktime.location.accuracy.horizontal="};

TEST(FFmpegPlanTest, TargetByFormat) {
    struct Case {
        std::string name;
        std::optional<std::string> codec;
        VideoFormat format;
        VideoTarget target;
    };
    using C = VideoContainer;
    using V = VideoCodec;
    // With the original format, the extension picks the container regardless of case: mov and qt
    // give mov, webm stays webm, mkv and avi become mp4. The source codec is kept if that
    // container is allowed to hold it; otherwise webm falls back to VP9, as it also does for an
    // unknown codec, and the avi row falls back to H.264. An explicit format overrides both name
    // and codec.
    const std::vector<Case> cases{
        {"a.mov", "hevc", VideoFormat::original, {C::mov, V::hevc}},
        {"a.QT", "h264", VideoFormat::original, {C::mov, V::h264}},
        {"a.mkv", "av1", VideoFormat::original, {C::mp4, V::av1}},
        {"a.webm", "av1", VideoFormat::original, {C::webm, V::av1}},
        {"a.webm", "h264", VideoFormat::original, {C::webm, V::vp9}},
        {"a.webm", std::nullopt, VideoFormat::original, {C::webm, V::vp9}},
        {"a.avi", "mpeg4", VideoFormat::original, {C::mp4, V::h264}},
        {"a.webm", "vp9", VideoFormat::mp4H264, {C::mp4, V::h264}},
        {"a.webm", "vp9", VideoFormat::mp4HEVC, {C::mp4, V::hevc}},
        {"a.mp4", "vp9", VideoFormat::movH264, {C::mov, V::h264}},
        {"a.mp4", "vp9", VideoFormat::movHEVC, {C::mov, V::hevc}},
        {"a.mp4", "h264", VideoFormat::mp4AV1, {C::mp4, V::av1}},
        {"a.mp4", "h264", VideoFormat::webmAV1, {C::webm, V::av1}},
        {"a.mp4", "h264", VideoFormat::webmVP9, {C::webm, V::vp9}},
    };
    for (const auto& c : cases) {
        // Only the codec is filled in, so the target choice must not depend on frame size or
        // duration.
        FFmpegProbe p;
        p.codecName = c.codec;
        EXPECT_EQ(FFmpegConverter::target(item(c.name), p, c.format), c.target) << c.name << " " << rawValue(c.format);
    }
}

TEST(FFmpegPlanTest, RemuxTranscodeOrNothing) {
    struct Case {
        std::string name;
        std::string codec;
        VideoFormat format;
        QualityLevel level;
        bool removeLocation;
        std::optional<FFmpegPlan::Road> road;
    };
    using R = FFmpegPlan::Road;
    // An empty road means make returned no plan. The mkv rows show what tips the balance: at
    // original quality with location kept, an mp4 target gives no plan, while removing location or
    // asking for mov gives a remux, and level high forces a transcode. A codec that differs from
    // the target's is transcoded even at original quality.
    const std::vector<Case> cases{
        {"a.webm", "vp9", VideoFormat::original, QualityLevel::original, true, R::remux},
        {"a.mkv", "h264", VideoFormat::original, QualityLevel::original, true, R::remux},
        {"a.mkv", "h264", VideoFormat::original, QualityLevel::original, false, std::nullopt},
        {"a.mkv", "hevc", VideoFormat::movHEVC, QualityLevel::original, false, R::remux},
        {"a.mkv", "hevc", VideoFormat::mp4HEVC, QualityLevel::original, false, std::nullopt},
        {"a.mkv", "hevc", VideoFormat::mp4HEVC, QualityLevel::high, false, R::transcode},
        {"a.webm", "h264", VideoFormat::original, QualityLevel::original, false, R::transcode},
        {"a.mkv", "mpeg4", VideoFormat::mp4H264, QualityLevel::original, false, R::transcode},
        {"a.mp4", "h264", VideoFormat::webmVP9, QualityLevel::original, true, R::transcode},
    };
    for (const auto& c : cases) {
        const auto plan = FFmpegPlan::make(item(c.name), probe(c.codec), options(c.format, c.level), c.removeLocation);
        // The plan may be empty, so its road is lifted into an optional before comparing; a
        // missing plan and a wrong road then both show up as a mismatch.
        EXPECT_EQ(plan ? std::optional(plan->road) : std::nullopt, c.road) << c.name << " " << rawValue(c.format);
    }
}

TEST(FFmpegPlanTest, RemuxArgumentVectors) {
    auto webm = probe("vp9");
    webm.hasAudio = true;
    webm.audioCodecName = "opus";
    const auto toWebm = FFmpegPlan::make(item("clip.webm"), webm, options(VideoFormat::original, QualityLevel::original), true);
    ASSERT_TRUE(toWebm);
    EXPECT_EQ(toWebm->outputName, "clip.webm");
    // WebM gets no -movflags, which belongs to the mp4 and mov muxers. A remux maps every audio
    // stream with 0:a?, and the question mark keeps a silent source from being an error.
    EXPECT_THAT(toWebm->arguments("/in/clip.webm", "/out/clip.webm"),
                ElementsAreArray(concat({leading("/in/clip.webm"),
                                         {"-map", "0:0", "-map", "0:a?", "-c:v", "copy", "-c:a", "copy",
                                          "-map_metadata", "0"},
                                         clearLocation,
                                         {"-f", "webm", "file:/out/clip.webm"}})));

    auto mkv = probe("h264");
    mkv.hasAudio = true;
    mkv.audioCodecName = "aac";
    const auto toMp4 = FFmpegPlan::make(item("holiday.mkv"), mkv, options(VideoFormat::original, QualityLevel::original), true);
    ASSERT_TRUE(toMp4);
    EXPECT_EQ(toMp4->outputName, "holiday.mp4");
    EXPECT_THAT(toMp4->arguments("/in/holiday.mkv", "/out/holiday.mp4"),
                ElementsAreArray(concat({leading("/in/holiday.mkv"),
                                         {"-map", "0:0", "-map", "0:a?", "-c:v", "copy", "-c:a", "copy",
                                          "-map_metadata", "0"},
                                         clearLocation,
                                         {"-movflags", "+faststart", "-f", "mp4", "file:/out/holiday.mp4"}})));

    auto hevc = probe("hevc");
    hevc.hasAudio = true;
    // Vorbis is not copied into mov, so this remux still encodes audio to stereo AAC while the
    // video stream is copied. The hvc1 tag is expected even on copied HEVC, because Apple players
    // look for it.
    hevc.audioCodecName = "vorbis";
    hevc.videoStreamIndex = 2;  // after a cover picture and an audio stream
    const auto toMov = FFmpegPlan::make(item("x.mkv"), hevc, options(VideoFormat::movHEVC, QualityLevel::original), false);
    ASSERT_TRUE(toMov);
    EXPECT_EQ(toMov->outputName, "x.mov");
    EXPECT_THAT(toMov->arguments("/in/x.mkv", "/out/x.mov"),
                ElementsAreArray(concat({leading("/in/x.mkv"),
                                         {"-map", "0:2", "-map", "0:a?", "-c:v", "copy", "-c:a", "aac", "-b:a",
                                          "192000", "-ac", "2", "-ar", "48000", "-tag:v", "hvc1", "-map_metadata", "0",
                                          "-movflags", "+faststart+use_metadata_tags", "-f", "mov",
                                          "file:/out/x.mov"}})));
}

TEST(FFmpegPlanTest, AudioIsCopiedOnlyWhereTheContainerTakesIt) {
    struct Case {
        VideoFormat format;
        bool hasAudio;
        std::optional<std::string> audio;
        bool copied;
    };
    // The same codec can go either way: Opus is copied into mp4 but not mov. Audio whose codec is
    // unknown is re-encoded, while a source with no audio keeps the harmless copy setting.
    const std::vector<Case> cases{
        {VideoFormat::mp4HEVC, true, "opus", true},      {VideoFormat::mp4HEVC, true, "pcm_s16le", false},
        {VideoFormat::movHEVC, true, "pcm_s24le", true}, {VideoFormat::movHEVC, true, "opus", false},
        {VideoFormat::movHEVC, true, std::nullopt, false}, {VideoFormat::movHEVC, false, std::nullopt, true},
    };
    for (const auto& c : cases) {
        auto p = probe("hevc");
        p.hasAudio = c.hasAudio;
        p.audioCodecName = c.audio;
        // Location removal is on because an mkv with HEVC going to mp4 at original quality would
        // otherwise yield no plan.
        const auto plan = FFmpegPlan::make(item("a.mkv"), p, options(c.format, QualityLevel::original), true);
        ASSERT_TRUE(plan);
        const auto args = plan->arguments("/a", "/b");
        const auto codec = std::find(args.begin(), args.end(), "-c:a");
        ASSERT_NE(codec, args.end());
        EXPECT_EQ(*(codec + 1) == "copy", c.copied) << c.audio.value_or("none");
    }
}

TEST(FFmpegPlanTest, TranscodeArgumentVectors) {
    // A 4K HLG source reused for three encoders. AV1 and HEVC at level high keep it 10-bit with
    // BT.2020 and HLG tags; VP9 at medium is expected as 8-bit with BT.709 tags.
    auto hlg = probe("hevc", 3840, 2160);
    hlg.colorTransfer = "arib-std-b67";
    hlg.frameRate = 29.97;
    hlg.hasAudio = true;
    hlg.audioCodecName = "aac";
    const auto av1 = FFmpegPlan::make(item("hdr.mov"), hlg, options(VideoFormat::mp4AV1, QualityLevel::high), false);
    ASSERT_TRUE(av1);
    EXPECT_THAT(av1->arguments("/in/hdr.mov", "/out/hdr.mp4"),
                ElementsAreArray(concat(
                    {leading("/in/hdr.mov"),
                     {"-map", "0:0", "-map", "0:a:0?", "-vf", "scale=1920:1080:flags=lanczos,format=yuv420p10le",
                      "-c:v", "libsvtav1", "-b:v", "4200000", "-preset", "8", "-g", "60", "-color_primaries", "bt2020",
                      "-color_trc", "arib-std-b67", "-colorspace", "bt2020nc", "-c:a", "aac", "-b:a", "192000", "-ac",
                      "2", "-ar", "48000", "-map_metadata", "0", "-movflags", "+faststart", "-f", "mp4",
                      "file:/out/hdr.mp4"}})));

    const auto vp9 = FFmpegPlan::make(item("hdr.mov"), hlg, options(VideoFormat::webmVP9, QualityLevel::medium), true);
    ASSERT_TRUE(vp9);
    // The VP9 limits derive from the bit rate: 3250000 times 1.5 gives maxrate 4875000, and times
    // 2 gives bufsize 6500000. Unlike a remux, a transcode maps just the first audio stream,
    // 0:a:0?.
    EXPECT_THAT(vp9->arguments("/in/hdr.mov", "/out/hdr.webm"),
                ElementsAreArray(concat(
                    {leading("/in/hdr.mov"),
                     {"-map", "0:0", "-map", "0:a:0?", "-vf", "scale=1280:720:flags=lanczos,format=yuv420p", "-c:v",
                      "libvpx-vp9", "-b:v", "3250000", "-maxrate", "4875000", "-bufsize", "6500000", "-deadline",
                      "good", "-cpu-used", "4", "-row-mt", "1", "-tile-columns", "2", "-g", "60", "-color_primaries",
                      "bt709", "-color_trc", "bt709", "-colorspace", "bt709", "-c:a", "libopus", "-b:a", "96000",
                      "-ac", "2", "-ar", "48000", "-map_metadata", "0"},
                     clearLocation,
                     {"-f", "webm", "file:/out/hdr.webm"}})));

    auto sdr = probe("vp9", 1280, 720);
    sdr.frameRate = 12.25;
    sdr.bitRate = 1'000'000;
    const auto h264 = FFmpegPlan::make(item("a.webm"), sdr, options(VideoFormat::movH264, QualityLevel::low), false);
    ASSERT_TRUE(h264);
    // Scaling 1280x720 to 480 lines gives a width of 853.33, taken down to the even 852. The probe
    // has no audio, so the audio encoder options are left out although the optional map stays. No
    // colour options appear either, since no transfer was set.
    EXPECT_THAT(h264->arguments("/in/a.webm", "/out/a.mov"),
                ElementsAreArray(concat(
                    {leading("/in/a.webm"),
                     {"-map", "0:0", "-map", "0:a:0?", "-vf", "scale=852:480:flags=lanczos,format=yuv420p", "-c:v",
                      "libx264", "-b:v", "1100000", "-profile:v", "high", "-preset", "veryfast", "-g", "25",
                      "-map_metadata", "0", "-movflags", "+faststart+use_metadata_tags", "-f", "mov",
                      "file:/out/a.mov"}})));

    const auto hevc = FFmpegPlan::make(item("hdr.mov"), hlg, options(VideoFormat::mp4HEVC, QualityLevel::high), false);
    ASSERT_TRUE(hevc);
    const auto hevcArgs = hevc->arguments("/in/hdr.mov", "/out/hdr.mp4");
    const Strings hevcVideo{"-vf", "scale=1920:1080:flags=lanczos,format=yuv420p10le", "-c:v", "libx265", "-b:v",
                            "6000000", "-profile:v", "main10", "-preset", "ultrafast", "-tag:v", "hvc1", "-g", "60",
                            "-color_primaries", "bt2020", "-color_trc", "arib-std-b67", "-colorspace", "bt2020nc"};
    // Looks for one unbroken run, so the video options must be adjacent and in this order, while
    // the rest of the vector is left to the full comparisons above.
    EXPECT_NE(std::search(hevcArgs.begin(), hevcArgs.end(), hevcVideo.begin(), hevcVideo.end()), hevcArgs.end());

    auto plain = probe("h264", 640, 360);
    const auto sdrHevc = FFmpegPlan::make(item("a.mp4"), plain, options(VideoFormat::mp4HEVC, QualityLevel::high), false);
    const auto sdrArgs = sdrHevc->arguments("/a", "/b");
    // Ending the run at -map_metadata proves that nothing, neither colour tags nor audio options,
    // comes between the keyframe interval and the metadata.
    const Strings sdrVideo{"scale=640:360:flags=lanczos,format=yuv420p", "-c:v", "libx265", "-b:v", "1500000",
                           "-profile:v", "main", "-preset", "ultrafast", "-tag:v", "hvc1", "-g", "60", "-map_metadata"};
    EXPECT_NE(std::search(sdrArgs.begin(), sdrArgs.end(), sdrVideo.begin(), sdrVideo.end()), sdrArgs.end());
}

TEST(FFmpegPlanTest, FrameSizes) {
    struct Case {
        std::int64_t width, height, rotation;
        VideoResolution resolution;
        std::int64_t outWidth, outHeight;
    };
    // Quarter turns swap the sides, a half turn does not, and -90 equals 270. Sizes are scaled,
    // then cut to even numbers: 1919 * 720 / 1081 is 1278.15, giving 1278. No side drops below 2,
    // as 1x1 shows. The last row has its width reduced although its height is already tiny, so the
    // short side is not the sole limit.
    const std::vector<Case> cases{
        {1920, 1080, -90, VideoResolution::hd, 720, 1280},
        {1920, 1080, 270, VideoResolution::hd, 720, 1280},
        {1920, 1080, 180, VideoResolution::hd, 1280, 720},
        {1919, 1081, 0, VideoResolution::hd, 1278, 720},
        {640, 360, 0, VideoResolution::fullHD, 640, 360},  // never enlarged
        {641, 361, 0, VideoResolution::original, 640, 360},
        {1, 1, 0, VideoResolution::original, 2, 2},
        {4000, 1, 0, VideoResolution::sd, 2000, 2},
    };
    for (const auto& c : cases) {
        auto p = probe("h264", c.width, c.height);
        p.rotation = c.rotation;
        // Level custom makes the size come from customResolution instead of a preset.
        VideoOptions o = options(VideoFormat::mp4H264, QualityLevel::custom);
        o.customResolution = c.resolution;
        const auto plan = FFmpegPlan::make(item("a.mp4"), p, o, false);
        ASSERT_TRUE(plan);
        EXPECT_EQ(plan->frameSize(), std::make_pair(c.outWidth, c.outHeight)) << c.width << "x" << c.height;
    }
}

TEST(FFmpegPlanTest, AnUnknownFrameSizeNeverBecomesATinyVideo) {
    // A zero side means the size is unknown. Planning still succeeds and frameSize throws; without
    // that check the minimum of 2 would turn the zero into a real dimension.
    for (const auto& [width, height] : {std::pair{0, 1080}, std::pair{1920, 0}}) {
        const auto plan = FFmpegPlan::make(item("a.webm"), probe("vp9", width, height),
                                           options(VideoFormat::mp4H264, QualityLevel::high), false);
        ASSERT_TRUE(plan);
        try {
            plan->frameSize();
            // Reached only when frameSize returns normally, which must count as a failure.
            ADD_FAILURE();
        } catch (const FFmpegError& error) {
            EXPECT_EQ(error.code(), FFmpegErrorCode::failed);
        }
    }
}

TEST(FFmpegPlanTest, KeyframeIntervalAndBitRateBounds) {
    struct Case {
        double frameRate;
        std::string interval;
    };
    // The interval is two seconds of frames, rounded to nearest: 29.97 gives 59.94 and so 60, and
    // 12.25 gives 24.5 and so 25, which truncation would miss. A rate of 0 falls back to 60.
    for (const auto& c : std::vector<Case>{{29.97, "60"}, {0, "60"}, {12.25, "25"}, {60, "120"}}) {
        auto p = probe("h264");
        p.frameRate = c.frameRate;
        const auto args =
            FFmpegPlan::make(item("a.mp4"), p, options(VideoFormat::webmVP9, QualityLevel::high), false)->arguments("/a", "/b");
        EXPECT_EQ(*(std::find(args.begin(), args.end(), "-g") + 1), c.interval) << c.frameRate;
    }
    // A custom rate typed far past any encoder's range is held at 2 Gbit/s, and the
    // derived VP9 limits do not overflow.
    VideoOptions huge = options(VideoFormat::webmVP9, QualityLevel::custom);
    // The value has to be limited while still a double, since converting one this large to an
    // integer is undefined. The limits of 3000000000 and 4000000000 also exceed a signed 32-bit
    // integer, so they need wider arithmetic.
    huge.customBitrateMbps = 1e300;
    const auto args = FFmpegPlan::make(item("a.mp4"), probe("h264"), huge, false)->arguments("/a", "/b");
    EXPECT_EQ(*(std::find(args.begin(), args.end(), "-b:v") + 1), "2000000000");
    EXPECT_EQ(*(std::find(args.begin(), args.end(), "-maxrate") + 1), "3000000000");
    EXPECT_EQ(*(std::find(args.begin(), args.end(), "-bufsize") + 1), "4000000000");
}

TEST(FFmpegPlanTest, OutputNamesAreOneSafeComponent) {
    // An empty name gets a default stem, and a name that is just a leading dot and letters counts
    // as having no extension. Slashes and newlines become underscores, so the result cannot step
    // into another directory; the dots of a parent reference stay as ordinary characters.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", "Video.mp4"},
        {".mkv", ".mkv.mp4"},
        {"Holiday 2024.MKV", "Holiday 2024.mp4"},
        {"a\nb.mkv", "a_b.mp4"},
        {"../etc/x.mkv", ".._etc_x.mp4"},
        {"a/b.mp4", "a_b.mp4"},  // the same name as the in-process road gives
    };
    for (const auto& [name, output] : cases) {
        const auto plan = FFmpegPlan::make(item(name), probe("h264"), options(VideoFormat::mp4HEVC, QualityLevel::high), false);
        ASSERT_TRUE(plan);
        EXPECT_EQ(plan->outputName, output) << name;
    }
}

TEST(FFmpegPlanTest, ProgressLines) {
    struct Case {
        std::string line;
        double duration;
        std::optional<double> fraction;
    };
    // Both keys carry microseconds, despite the ms in one name: 5000000 is 5 s, half of a 10 s
    // duration. Overshoot is capped at 0.99 and negative times are raised to 0. Other keys,
    // unparsable values, a missing equals sign or a zero duration report nothing.
    const std::vector<Case> cases{
        {"out_time_us=5000000", 10, 0.5},
        {"out_time_ms=5000000", 10, 0.5},
        {"out_time_us=50000000", 10, 0.99},
        {"out_time_us=-1000", 10, 0.0},
        {"out_time=00:00:05.000000", 10, std::nullopt},
        {"out_time_us=N/A", 10, std::nullopt},
        {"out_time_us=5000000", 0, std::nullopt},
        {"progress=continue", 10, std::nullopt},
        {"out_time_us", 10, std::nullopt},
    };
    for (const auto& c : cases) {
        // Fresh for each case, so it stays empty unless the callback ran, which separates no
        // report from a report of 0.
        std::optional<double> seen;
        FFmpegConverter::parseProgress(c.line, c.duration, [&](double fraction) { seen = fraction; });
        EXPECT_EQ(seen, c.fraction) << c.line;
    }
}

}  // namespace
}  // namespace kestrum
