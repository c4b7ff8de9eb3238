/*
 * Checks how a probe result and the chosen video options become an ffmpeg command line, using
 * hand-made probes and paths that no test creates. The helpers build an item, a probe and options,
 * planFor combines them into a VideoPlan, and ffmpegArguments turns the plan and the same probe
 * into the argument list. Some tests compare the complete list, since ffmpeg applies options to
 * the next file named and order therefore matters; others search for a run of neighbouring
 * arguments. The last test covers the opposite direction, where a progress line from ffmpeg
 * becomes a fraction.
 */
#include "conversion/ffmpeg_arguments.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "conversion/ffmpeg_converter.h"

namespace kestrum {
namespace {

using Strings = std::vector<std::string>;
using ::testing::ElementsAreArray;

// Demuxers that ffmpeg may use for the input. Playlist formats such as hls and concat are not
// among them, so a file that merely points to other files is refused. The list is one argument and
// is compared as one string, so a change of order or spelling in the converter has to be repeated
// here.
const std::string whitelist = "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,mpegts,mpeg,mpegvideo,flv,asf,ogg,mxf,ivf,dv,obu";

UploadItem item(const std::string& name) {
    UploadItem item;
    item.name = name;
    item.fileURL = "/in/" + name;
    return item;
}

// Frame rate, bit rate, audio and location keys stay at their defaults, so that a test sets only
// what it is about.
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

// The plan sees only what probe.source() passes on, whereas ffmpegArguments receives the full
// probe too. Both have to come from the same probe, or the plan and the arguments would describe
// different files.
VideoPlan planFor(const std::string& name, const FFmpegProbe& probe, const VideoOptions& options,
                  bool removeLocation) {
    return VideoPlan::make(item(name), options, removeLocation, probe.source());
}

// The default paths serve tests that look at only a part of the arguments.
Strings arguments(const std::string& name, const FFmpegProbe& probe, const VideoOptions& options,
                  bool removeLocation, const std::string& input = "/a", const std::string& output = "/b") {
    return ffmpegArguments(planFor(name, probe, options, removeLocation), probe, input, output);
}

// The part shared by all command lines. The two whitelists have to stand before -i, because they
// are input options and apply to the file that follows. -progress pipe:1 sends key=value lines to
// standard output, the kind parseProgress reads, and -nostdin keeps ffmpeg from waiting for keys.
// The file: prefix stops a colon in a path from being read as a protocol.
Strings leading(const std::string& input) {
    return {"-hide_banner", "-nostdin", "-y", "-loglevel", "error", "-progress", "pipe:1", "-nostats",
            "-protocol_whitelist", "file", "-format_whitelist", whitelist, "-i", "file:" + input};
}

Strings concat(std::initializer_list<Strings> parts) {
    Strings all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// An empty value makes ffmpeg delete the key. These four are cleared whenever the location is to
// go, even when the probe lists no location key, as in the remux test.
const Strings clearLocation{"-metadata", "location=", "-metadata", "location-eng=", "-metadata",
                            "com.apple.quicktime.location.ISO6709=", "-metadata",
                            "com.apple.quicktime.location.accuracy.horizontal="};

TEST(FFmpegArgumentsTest, TargetsComeFromTheVideoPlan) {
    // Only the codec is known here. With the original format the name picks the container, and the
    // codec stays if that container can hold it: H.264 cannot live in WebM, so a.webm becomes VP9,
    // while a.QT counts as QuickTime in any letter case and keeps H.264.
    FFmpegProbe p;
    p.codecName = "h264";
    EXPECT_EQ(FFmpegConverter::target(item("a.webm"), p, VideoFormat::original),
              (VideoTarget{VideoContainer::webm, VideoCodec::vp9}));
    EXPECT_EQ(FFmpegConverter::target(item("a.QT"), p, VideoFormat::original),
              (VideoTarget{VideoContainer::mov, VideoCodec::h264}));
    // An explicit format overrides both the name and the source codec.
    EXPECT_EQ(FFmpegConverter::target(item("a.mov"), p, VideoFormat::webmAV1),
              (VideoTarget{VideoContainer::webm, VideoCodec::av1}));
}

TEST(FFmpegArgumentsTest, RemuxArgumentVectors) {
    auto webm = probe("vp9");
    webm.hasAudio = true;
    webm.audioCodecName = "opus";
    // WebM in, WebM out: both streams are copied, and there is no -movflags, which belongs to the
    // MP4 and QuickTime muxers.
    const auto toWebm = planFor("clip.webm", webm, options(VideoFormat::original, QualityLevel::original), true);
    EXPECT_EQ(toWebm.outputName, "clip.webm");
    EXPECT_THAT(ffmpegArguments(toWebm, webm, "/in/clip.webm", "/out/clip.webm"),
                ElementsAreArray(concat({leading("/in/clip.webm"),
                                         {"-map", "0:0", "-map", "0:a?", "-c:v", "copy", "-c:a", "copy",
                                          "-map_metadata", "0"},
                                         clearLocation,
                                         {"-f", "webm", "file:/out/clip.webm"}})));

    auto mkv = probe("h264");
    mkv.hasAudio = true;
    mkv.audioCodecName = "aac";
    // Matroska is not written as a target, so a .mkv in its original format moves to MP4 with its
    // H.264 and AAC streams untouched, and the output name changes with it.
    const auto toMp4 = planFor("holiday.mkv", mkv, options(VideoFormat::original, QualityLevel::original), true);
    EXPECT_EQ(toMp4.outputName, "holiday.mp4");
    EXPECT_THAT(ffmpegArguments(toMp4, mkv, "/in/holiday.mkv", "/out/holiday.mp4"),
                ElementsAreArray(concat({leading("/in/holiday.mkv"),
                                         {"-map", "0:0", "-map", "0:a?", "-c:v", "copy", "-c:a", "copy",
                                          "-map_metadata", "0"},
                                         clearLocation,
                                         {"-movflags", "+faststart", "-f", "mp4", "file:/out/holiday.mp4"}})));

    auto hevc = probe("hevc");
    hevc.hasAudio = true;
    hevc.audioCodecName = "vorbis";
    // The map has to use this index. Asking for the first video stream instead would pick the
    // cover picture.
    hevc.videoStreamIndex = 2;  // after a cover picture and an audio stream
    const auto toMov = planFor("x.mkv", hevc, options(VideoFormat::movHEVC, QualityLevel::original), false);
    EXPECT_EQ(toMov.outputName, "x.mov");
    // Only the audio is encoded here, because QuickTime does not take Vorbis. The question mark in
    // 0:a? lets a file without audio pass instead of failing. The hvc1 tag is set even for copied
    // HEVC, since Apple players expect it, and use_metadata_tags lets the QuickTime muxer write
    // metadata keys it would otherwise drop.
    EXPECT_THAT(ffmpegArguments(toMov, hevc, "/in/x.mkv", "/out/x.mov"),
                ElementsAreArray(concat({leading("/in/x.mkv"),
                                         {"-map", "0:2", "-map", "0:a?", "-c:v", "copy", "-c:a", "aac", "-b:a",
                                          "192000", "-ac", "2", "-ar", "48000", "-tag:v", "hvc1", "-map_metadata", "0",
                                          "-movflags", "+faststart+use_metadata_tags", "-f", "mov",
                                          "file:/out/x.mov"}})));
}

TEST(FFmpegArgumentsTest, AudioIsCopiedOnlyWhereTheContainerTakesIt) {
    struct Case {
        VideoFormat format;
        bool hasAudio;
        std::optional<std::string> audio;
        bool copied;
    };
    // Opus may stay in MP4 but not in QuickTime, and PCM the other way round. An audio stream with
    // an unknown codec is encoded, as nothing shows that the container would accept it. With no
    // audio at all the argument remains copy, which is harmless because the optional map then
    // matches no stream.
    const std::vector<Case> cases{
        {VideoFormat::mp4HEVC, true, "opus", true},      {VideoFormat::mp4HEVC, true, "pcm_s16le", false},
        {VideoFormat::movHEVC, true, "pcm_s24le", true}, {VideoFormat::movHEVC, true, "opus", false},
        {VideoFormat::movHEVC, true, std::nullopt, false}, {VideoFormat::movHEVC, false, std::nullopt, true},
    };
    for (const auto& c : cases) {
        auto p = probe("hevc");
        p.hasAudio = c.hasAudio;
        p.audioCodecName = c.audio;
        const auto plan = planFor("a.mkv", p, options(c.format, QualityLevel::original), true);
        const auto args = ffmpegArguments(plan, p, "/a", "/b");
        const auto codec = std::find(args.begin(), args.end(), "-c:a");
        ASSERT_NE(codec, args.end());
        // The value follows its flag. Reading one element further stays within the list, because
        // the output path is always last.
        EXPECT_EQ(*(codec + 1) == "copy", c.copied) << c.audio.value_or("none");
    }
}

// Audio that is encoded again: Opus in WebM, AAC in MP4 and QuickTime, each at
// its container's rate for the level.
TEST(FFmpegArgumentsTest, AudioEncodingRows) {
    struct Case {
        std::string name;
        std::string codec;
        VideoFormat format;
        QualityLevel level;
        std::string encoder, rate;
    };
    // Opus runs at 64, 96 and 128 kbit/s for low, medium and high, AAC at 96, 128 and 192. The
    // custom level and a remux have no audio rate of their own and use the one for high, 128000 in
    // WebM.
    const std::vector<Case> cases{
        {"a.mp4", "h264", VideoFormat::webmVP9, QualityLevel::low, "libopus", "64000"},
        {"a.mp4", "h264", VideoFormat::webmVP9, QualityLevel::medium, "libopus", "96000"},
        {"a.mp4", "h264", VideoFormat::webmAV1, QualityLevel::high, "libopus", "128000"},
        {"a.mp4", "h264", VideoFormat::webmVP9, QualityLevel::custom, "libopus", "128000"},
        {"a.webm", "vp9", VideoFormat::original, QualityLevel::original, "libopus", "128000"},  // a remux
        {"a.mkv", "h264", VideoFormat::mp4AV1, QualityLevel::low, "aac", "96000"},
        {"a.mkv", "h264", VideoFormat::movH264, QualityLevel::medium, "aac", "128000"},
        {"a.mkv", "h264", VideoFormat::mp4HEVC, QualityLevel::high, "aac", "192000"},
    };
    for (const auto& c : cases) {
        auto p = probe(c.codec);
        p.hasAudio = true;
        p.audioCodecName = "pcm_s16le";  // copied into no target container
        const auto args = arguments(c.name, p, options(c.format, c.level), true);
        const Strings audio{"-c:a", c.encoder, "-b:a", c.rate, "-ac", "2", "-ar", "48000"};
        // std::search finds the arguments only as one unbroken run in this order, so each value is
        // tied to its flag while the rest of the command line may change freely.
        EXPECT_NE(std::search(args.begin(), args.end(), audio.begin(), audio.end()), args.end())
            << c.name << " to " << rawValue(c.format) << "/" << rawValue(c.level);
    }
}

TEST(FFmpegArgumentsTest, TranscodeArgumentVectors) {
    // A 4K HLG clip used for three targets below, to show which of them keep its high dynamic
    // range.
    auto hlg = probe("hevc", 3840, 2160);
    hlg.colorTransfer = "arib-std-b67";
    hlg.frameRate = 29.97;
    hlg.hasAudio = true;
    hlg.audioCodecName = "aac";
    // AV1 keeps HLG: ten-bit pixels and the bt2020 and arib-std-b67 labels. High limits the
    // picture to 1920x1080, and the keyframe interval is two seconds, 2 x 29.97 = 59.94, rounded
    // to 60. Unlike a remux, a transcode maps only the first audio stream (0:a:0?).
    const auto av1 = planFor("hdr.mov", hlg, options(VideoFormat::mp4AV1, QualityLevel::high), false);
    EXPECT_THAT(ffmpegArguments(av1, hlg, "/in/hdr.mov", "/out/hdr.mp4"),
                ElementsAreArray(concat(
                    {leading("/in/hdr.mov"),
                     {"-map", "0:0", "-map", "0:a:0?", "-vf", "scale=1920:1080:flags=lanczos,format=yuv420p10le",
                      "-c:v", "libsvtav1", "-b:v", "4200000", "-preset", "8", "-g", "60", "-color_primaries", "bt2020",
                      "-color_trc", "arib-std-b67", "-colorspace", "bt2020nc", "-c:a", "aac", "-b:a", "192000", "-ac",
                      "2", "-ar", "48000", "-map_metadata", "0", "-movflags", "+faststart", "-f", "mp4",
                      "file:/out/hdr.mp4"}})));

    // For VP9 the same clip goes to eight bits with bt709 labels. The limits derive from the rate:
    // -maxrate is 1.5 x 3250000 = 4875000 and -bufsize is 2 x 3250000 = 6500000.
    const auto vp9 = planFor("hdr.mov", hlg, options(VideoFormat::webmVP9, QualityLevel::medium), true);
    EXPECT_THAT(ffmpegArguments(vp9, hlg, "/in/hdr.mov", "/out/hdr.webm"),
                ElementsAreArray(concat(
                    {leading("/in/hdr.mov"),
                     {"-map", "0:0", "-map", "0:a:0?", "-vf", "scale=1280:720:flags=lanczos,format=yuv420p", "-c:v",
                      "libvpx-vp9", "-b:v", "3250000", "-maxrate", "4875000", "-bufsize", "6500000", "-deadline",
                      "good", "-cpu-used", "4", "-row-mt", "1", "-tile-columns", "2", "-g", "60", "-color_primaries",
                      "bt709", "-color_trc", "bt709", "-colorspace", "bt709", "-c:a", "libopus", "-b:a", "96000",
                      "-ac", "2", "-ar", "48000", "-map_metadata", "0"},
                     clearLocation,
                     {"-f", "webm", "file:/out/hdr.webm"}})));

    // The low level fits the short side to 480. The width would be 480 x 1280 / 720 = 853.3 and
    // becomes 852, because 4:2:0 pixels need even sizes. Two seconds at 12.25 frames are 24.5,
    // rounded to 25. This probe names no colour transfer and no audio, so neither colour labels
    // nor audio options appear.
    auto sdr = probe("vp9", 1280, 720);
    sdr.frameRate = 12.25;
    sdr.bitRate = 1'000'000;
    const auto h264 = planFor("a.webm", sdr, options(VideoFormat::movH264, QualityLevel::low), false);
    EXPECT_THAT(ffmpegArguments(h264, sdr, "/in/a.webm", "/out/a.mov"),
                ElementsAreArray(concat(
                    {leading("/in/a.webm"),
                     {"-map", "0:0", "-map", "0:a:0?", "-vf", "scale=852:480:flags=lanczos,format=yuv420p", "-c:v",
                      "libx264", "-b:v", "1100000", "-profile:v", "high", "-preset", "veryfast", "-g", "25",
                      "-map_metadata", "0", "-movflags", "+faststart+use_metadata_tags", "-f", "mov",
                      "file:/out/a.mov"}})));

    const auto hevc = planFor("hdr.mov", hlg, options(VideoFormat::mp4HEVC, QualityLevel::high), false);
    const auto hevcArgs = ffmpegArguments(hevc, hlg, "/in/hdr.mov", "/out/hdr.mp4");
    // HEVC also keeps HLG, and its profile has to follow the pixel format: ten-bit pixels need
    // main10, where the eight-bit clip below gets main.
    const Strings hevcVideo{"-vf", "scale=1920:1080:flags=lanczos,format=yuv420p10le", "-c:v", "libx265", "-b:v",
                            "6000000", "-profile:v", "main10", "-preset", "ultrafast", "-tag:v", "hvc1", "-g", "60",
                            "-color_primaries", "bt2020", "-color_trc", "arib-std-b67", "-colorspace", "bt2020nc"};
    EXPECT_NE(std::search(hevcArgs.begin(), hevcArgs.end(), hevcVideo.begin(), hevcVideo.end()), hevcArgs.end());

    // Smaller than the high level allows, so it keeps 640x360 and is not scaled up. With no frame
    // rate set, the keyframe interval falls back to 60.
    auto plain = probe("h264", 640, 360);
    const auto sdrHevc = planFor("a.mp4", plain, options(VideoFormat::mp4HEVC, QualityLevel::high), false);
    const auto sdrArgs = ffmpegArguments(sdrHevc, plain, "/a", "/b");
    // Ends with -map_metadata on purpose: that proves no colour or audio options slipped in after
    // the keyframe interval.
    const Strings sdrVideo{"scale=640:360:flags=lanczos,format=yuv420p", "-c:v", "libx265", "-b:v", "1500000",
                           "-profile:v", "main", "-preset", "ultrafast", "-tag:v", "hvc1", "-g", "60", "-map_metadata"};
    EXPECT_NE(std::search(sdrArgs.begin(), sdrArgs.end(), sdrVideo.begin(), sdrVideo.end()), sdrArgs.end());
}

// Every location key the probe found is cleared, of the file and of each stream;
// the rest of the metadata is kept. A key that "-metadata" cannot name makes its
// scope's metadata go whole.
TEST(FFmpegArgumentsTest, EveryLocationKeyIsCleared) {
    // Cuts out everything from -map_metadata up to the output's -f. The -movflags of MP4 and
    // QuickTime lie in between, so they show up in the expected lists for those containers.
    const auto metadata = [](const Strings& args) {
        const auto from = std::find(args.begin(), args.end(), "-map_metadata");
        const auto to = std::find(from, args.end(), "-f");
        return Strings(from, to);
    };
    auto p = probe("vp9");
    // The plain location key is already in the fixed list and is not cleared twice. LOCATION-fre
    // is added in the letter case the probe found.
    p.locationKeys = {"location", "LOCATION-fre", "com.apple.quicktime.location.name"};
    // Streams are a scope of their own: location-eng is cleared here with -metadata:s although the
    // fixed list already clears it for the file.
    p.streamLocationKeys = {"LOCATION", "location-eng"};
    EXPECT_THAT(metadata(arguments("a.webm", p, options(VideoFormat::original, QualityLevel::original), true)),
                ElementsAreArray(concat({{"-map_metadata", "0"},
                                         clearLocation,
                                         {"-metadata", "LOCATION-fre=", "-metadata",
                                          "com.apple.quicktime.location.name=", "-metadata:s", "LOCATION=",
                                          "-metadata:s", "location-eng="}})));
    // Without location removal nothing is cleared.
    EXPECT_THAT(metadata(arguments("a.mkv", p, options(VideoFormat::movH264, QualityLevel::low), false)),
                ElementsAreArray(Strings{"-map_metadata", "0", "-movflags", "+faststart+use_metadata_tags"}));

    auto streamOdd = p;
    // ffmpeg splits a -metadata argument at the first equals sign, so a=location would address a
    // key named a and leave the real one in place. Dropping the metadata of all streams is the
    // only way left, while the file's own keys are still cleared one by one.
    streamOdd.streamLocationKeys = {"LOCATION", "a=location"};
    EXPECT_THAT(metadata(arguments("a.webm", streamOdd, options(VideoFormat::webmVP9, QualityLevel::low), true)),
                ElementsAreArray(concat({{"-map_metadata", "0"},
                                         clearLocation,
                                         {"-metadata", "LOCATION-fre=", "-metadata",
                                          "com.apple.quicktime.location.name=", "-map_metadata:s", "-1"}})));
    auto fileOdd = p;
    // The same rule at file level: -map_metadata changes from 0 to -1, so nothing is carried over.
    // The fixed list still follows, but LOCATION-fre and the stream options are gone because this
    // probe no longer lists them.
    fileOdd.locationKeys = {"x=location"};
    fileOdd.streamLocationKeys = {};
    EXPECT_THAT(metadata(arguments("a.webm", fileOdd, options(VideoFormat::webmVP9, QualityLevel::low), true)),
                ElementsAreArray(concat({{"-map_metadata", "-1"}, clearLocation})));
}

TEST(FFmpegArgumentsTest, KeyframeIntervalAndBitRateBounds) {
    struct Case {
        double frameRate;
        std::string interval;
    };
    // Two seconds of frames, rounded: 59.94 gives 60, 24.5 gives 25, and 60 frames give 120. A
    // rate of 0 means unknown and is treated like 30.
    for (const auto& c : std::vector<Case>{{29.97, "60"}, {0, "60"}, {12.25, "25"}, {60, "120"}}) {
        auto p = probe("h264");
        p.frameRate = c.frameRate;
        const auto args =
            arguments("a.mp4", p, options(VideoFormat::webmVP9, QualityLevel::high), false);
        EXPECT_EQ(*(std::find(args.begin(), args.end(), "-g") + 1), c.interval) << c.frameRate;
    }
    // A custom rate typed far past any encoder's range is held at 2 Gbit/s, and the
    // derived VP9 limits do not overflow.
    VideoOptions huge = options(VideoFormat::webmVP9, QualityLevel::custom);
    // Far too large for an integer type, so the limit has to be applied while the rate is still a
    // double; converting first would be undefined behaviour.
    huge.customBitrateMbps = 1e300;
    const auto args = arguments("a.mp4", probe("h264"), huge, false);
    EXPECT_EQ(*(std::find(args.begin(), args.end(), "-b:v") + 1), "2000000000");
    // 1.5 and 2 times the held rate. Both exceed 2147483647, the largest 32-bit signed value, so
    // the arithmetic needs a wider type.
    EXPECT_EQ(*(std::find(args.begin(), args.end(), "-maxrate") + 1), "3000000000");
    EXPECT_EQ(*(std::find(args.begin(), args.end(), "-bufsize") + 1), "4000000000");
}

TEST(FFmpegArgumentsTest, ProgressLines) {
    struct Case {
        std::string line;
        double duration;
        std::optional<double> fraction;
    };
    // Despite its name out_time_ms also counts microseconds, so both keys give 5 s of 10 s = 0.5.
    // Fifty seconds of ten are held at 0.99, which leaves 1.0 for a finished conversion, and a
    // negative time becomes 0. A clock time, N/A, an unknown duration, another key or a line
    // without a value reports nothing.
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
        // Stays empty unless the callback runs, so an expected nullopt means that no progress was
        // reported at all.
        std::optional<double> seen;
        FFmpegConverter::parseProgress(c.line, c.duration, [&](double fraction) { seen = fraction; });
        EXPECT_EQ(seen, c.fraction) << c.line;
    }
}

}  // namespace
}  // namespace kestrum
