/*
 * Feeds JSON reports to FFmpegProbe::parse and compares the fields that come back. Reports are
 * mostly built as json values, with videoStream() supplying a complete stream that each case
 * alters, and parse() turns them into text so that the real text parser runs. The table tests
 * state the expected results beside the input, with 0 standing for an unknown number. Only the
 * last test skips parsing and sets codecName by hand.
 */
#include "conversion/ffmpeg_probe.h"

#include <cmath>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrum {
namespace {

using nlohmann::json;

// Keys in extra replace the defaults and new ones are added, so {"width", 0} gives a stream 0 wide
// and still 1080 high. The merge is shallow: a nested object such as tags is replaced whole.
json videoStream(json extra = json::object()) {
    json stream = {{"index", 0}, {"codec_type", "video"}, {"codec_name", "h264"}, {"width", 1920}, {"height", 1080}};
    stream.update(extra);
    return stream;
}

std::optional<FFmpegProbe> parse(const json& report, std::int64_t fileSize = 0) {
    return FFmpegProbe::parse(report.dump(), fileSize);
}

TEST(FFmpegProbeTest, ReadsEveryField) {
    // nlohmann reads a brace list of pairs that start with a string as an object, and other lists
    // as arrays. The additional braces around the side data entry therefore matter: they make an
    // array of one object.
    const json report = {
        {"streams",
         {videoStream({{"codec_name", "hevc"},
                       {"color_transfer", "arib-std-b67"},
                       {"bit_rate", "4000000"},
                       {"avg_frame_rate", "30000/1001"},
                       {"side_data_list", {{{"side_data_type", "Display Matrix"}, {"rotation", -90}}}}}),
          {{"index", 1}, {"codec_type", "audio"}, {"codec_name", "aac"}}}},
        {"format", {{"duration", "12.5"}, {"bit_rate", "9999999"}}}};
    const auto probe = parse(report);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->duration, 12.5);
    EXPECT_EQ(probe->width, 1920);
    EXPECT_EQ(probe->height, 1080);
    // The sign is kept: -90 isn't turned into 270.
    EXPECT_EQ(probe->rotation, -90);
    EXPECT_EQ(probe->codecName, "hevc");
    EXPECT_EQ(probe->codec(), VideoCodec::hevc);
    // The stream's own rate wins. The container's 9999999 differs from it on purpose, so a mix-up
    // would show.
    EXPECT_EQ(probe->bitRate, 4000000);
    EXPECT_TRUE(probe->hasAudio);
    EXPECT_EQ(probe->audioCodecName, "aac");
    EXPECT_EQ(probe->colorTransfer, "arib-std-b67");
    // 30000/1001 is 29.97003, so the fraction has to be divided and not cut to 30000 or 29.
    EXPECT_NEAR(probe->frameRate, 29.97, 0.001);
    EXPECT_EQ(probe->videoStreamIndex, 0);
}

TEST(FFmpegProbeTest, NoProbeWithoutAUsableVideoStream) {
    // In order: no JSON, JSON whose root isn't an object, sound only, only a cover picture, and
    // streams of the wrong type. Each must give an empty optional and not an exception. The texts
    // go straight to FFmpegProbe::parse because the helper accepts only json values.
    const std::vector<std::string> reports{
        "not json",
        "[1, 2]",
        R"({"streams": [{"codec_type": "audio", "codec_name": "aac"}]})",
        R"({"streams": [{"codec_type": "video", "disposition": {"attached_pic": 1}}]})",
        R"({"streams": "video"})",
    };
    for (const auto& report : reports) EXPECT_FALSE(FFmpegProbe::parse(report, 0)) << report;
}

TEST(FFmpegProbeTest, ChoosesTheFirstVideoStreamThatIsNotACoverPicture) {
    const json cover = {{"index", 0}, {"codec_type", "video"}, {"codec_name", "mjpeg"}, {"width", 600},
                        {"height", 600}, {"disposition", {{"attached_pic", 1}}}};
    // The cover comes first and is skipped, so the index must be 1. Its codec and size differ from
    // the second stream's, which shows that all fields come from the chosen stream.
    const auto afterCover = parse({{"streams", {cover, videoStream({{"index", 1}})}}});
    ASSERT_TRUE(afterCover);
    EXPECT_EQ(afterCover->videoStreamIndex, 1);
    EXPECT_EQ(afterCover->codecName, "h264");
    EXPECT_EQ(afterCover->width, 1920);

    // attached_pic 0, a text, or no disposition at all: a real video stream.
    for (const json& disposition : {json{{"attached_pic", 0}}, json{{"attached_pic", "1"}}, json("x")}) {
        const auto probe = parse({{"streams", {videoStream({{"disposition", disposition}})}}});
        ASSERT_TRUE(probe) << disposition;
        EXPECT_EQ(probe->videoStreamIndex, 0);
    }
}

TEST(FFmpegProbeTest, NumbersOutOfRangeOrUnreadableCountAsUnknown) {
    struct Case {
        json stream;
        json format;
        // Sizes are cut to whole numbers (1919.6 becomes 1919) but rotation is rounded (89.5
        // becomes 90). A side data rotation of 0 gives way to the rotate tag's 90, and an
        // unreadable later entry doesn't undo an earlier one. 1e19 doesn't fit in 64 bits and
        // counts as no rotation.
        std::int64_t width, height, rotation;
        // An unusable container duration such as "inf" leaves the stream's 7 in force; "nan" with
        // "-3" leaves nothing. 0/0 and the overflowing 1e308/1e-308 fall through to r_frame_rate,
        // which may be a fraction or a plain number. 90000/1 is readable but too high to be
        // believed.
        double duration, frameRate;
    };
    // A text must be a number from end to end: both the leading space in " 640" and the unit in
    // "480px" make it unknown. Zero, negative and huge sizes are unknown as well, yet the probe
    // itself still succeeds.
    const std::vector<Case> cases{
        {videoStream({{"width", 1919.6}}), json::object(), 1919, 1080, 0, 0, 0},
        {videoStream({{"width", 0}, {"height", "N/A"}}), json::object(), 0, 0, 0, 0, 0},
        {videoStream({{"width", -5}, {"height", 1e300}}), json::object(), 0, 0, 0, 0, 0},
        {videoStream({{"width", " 640"}, {"height", "480px"}}), json::object(), 0, 0, 0, 0, 0},
        {videoStream({{"duration", "12.5"}}), json::object(), 1920, 1080, 0, 12.5, 0},
        {videoStream({{"duration", "7"}}), {{"duration", "inf"}}, 1920, 1080, 0, 7, 0},
        {videoStream({{"duration", "nan"}}), {{"duration", "-3"}}, 1920, 1080, 0, 0, 0},
        {videoStream({{"avg_frame_rate", "0/0"}, {"r_frame_rate", "25/1"}}), json::object(), 1920, 1080, 0, 0, 25},
        {videoStream({{"avg_frame_rate", "1e308/1e-308"}, {"r_frame_rate", "24"}}), json::object(), 1920, 1080, 0, 0,
         24},
        {videoStream({{"avg_frame_rate", "90000/1"}}), json::object(), 1920, 1080, 0, 0, 0},
        {videoStream({{"side_data_list", {{{"rotation", 0}}}}, {"tags", {{"rotate", "90"}}}}), json::object(), 1920,
         1080, 90, 0, 0},
        {videoStream({{"side_data_list", {{{"rotation", 89.5}}, {{"rotation", "x"}}}}}), json::object(), 1920, 1080, 90,
         0, 0},
        {videoStream({{"side_data_list", {{{"rotation", 1e19}}}}, {"tags", {{"rotate", "-1e30"}}}}), json::object(),
         1920, 1080, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const auto probe = parse({{"streams", {c.stream}}, {"format", c.format}});
        ASSERT_TRUE(probe) << c.stream;
        EXPECT_EQ(probe->width, c.width) << c.stream;
        EXPECT_EQ(probe->height, c.height) << c.stream;
        EXPECT_EQ(probe->source().hasKnownSize(), c.width > 0 && c.height > 0) << c.stream;
        EXPECT_EQ(probe->rotation, c.rotation) << c.stream;
        EXPECT_EQ(probe->duration, c.duration) << c.stream;
        EXPECT_EQ(probe->frameRate, c.frameRate) << c.stream;
    }
}

TEST(FFmpegProbeTest, BitRateFallsBackToTheContainerThenTheFileSize) {
    const json aac128 = {{"codec_type", "audio"}, {"bit_rate", "128000"}};
    const json noRate = {{"codec_type", "audio"}};
    struct Case {
        json streams;
        json format;
        std::int64_t fileSize;
        double bitRate;
    };
    // The container's rate covers all streams, so known audio rates are taken off: 5000000 -
    // 128000 = 4872000. An audio stream without a rate takes off nothing. With the file size,
    // bytes become bits per second: 2000000 * 8 / 10 = 1600000, with no audio taken off. Without a
    // duration that can't be worked out and the result is 0. "1e400" overflows a double and counts
    // as missing, leaving 1000 * 8 / 4 = 2000.
    const std::vector<Case> cases{
        {{videoStream({{"bit_rate", "N/A"}}), aac128}, {{"bit_rate", "5000000"}}, 0, 4872000},
        {{videoStream(), aac128, noRate}, {{"bit_rate", 1000000}}, 0, 872000},
        // Audio above the container's total: the file size decides.
        {{videoStream(), aac128}, {{"bit_rate", "100000"}, {"duration", "10"}}, 2'000'000, 1'600'000},
        {{videoStream(), aac128}, {{"bit_rate", "100000"}}, 2'000'000, 0},
        {{videoStream({{"bit_rate", "1e400"}})}, {{"duration", "4"}}, 1000, 2000},
    };
    for (const auto& c : cases) {
        const auto probe = parse({{"streams", c.streams}, {"format", c.format}}, c.fileSize);
        ASSERT_TRUE(probe);
        EXPECT_EQ(probe->bitRate, c.bitRate) << c.format;
    }
}

TEST(FFmpegProbeTest, LocationKeysOfTheFileAndOfItsStreams) {
    const json report = {
        {"streams",
         {videoStream({{"tags", {{"LOCATION", "+48.8577+002.2950/"}, {"language", "fra"}}}}),
          {{"index", 1}, {"codec_type", "audio"}, {"tags", {{"location-eng", "x"}, {"LOCATION", "y"}}}},
          {{"index", 2}, {"codec_type", "data"}, {"tags", "not an object"}}}},
        {"format",
         {{"tags",
           {{"title", "Harbour"},
            {"LOCATION-fre", "+48.8577+002.2950/"},
            {"com.apple.quicktime.location.name", "Harbourtown Pier"},
            {"com.apple.quicktime.creationdate", "2024-05-01T10:00:00+0200"}}}}}};
    const auto probe = parse(report);
    ASSERT_TRUE(probe);
    // Keys match whatever their case, with a language suffix or inside a longer dotted name, and
    // are returned as spelled in the file. Title and creationdate must not match.
    EXPECT_EQ(probe->locationKeys, (std::vector<std::string>{"LOCATION-fre", "com.apple.quicktime.location.name"}));
    // LOCATION stands in two streams but is listed once. The third stream's tags are a text and
    // are passed over.
    EXPECT_EQ(probe->streamLocationKeys, (std::vector<std::string>{"LOCATION", "location-eng"}));

    // This report has neither tags nor a format object, and still gives a probe.
    const auto plain = parse({{"streams", {videoStream()}}});
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->locationKeys.empty());
    EXPECT_TRUE(plain->streamLocationKeys.empty());
}

TEST(FFmpegProbeTest, CodecClassificationIsExact) {
    const std::vector<std::pair<std::optional<std::string>, std::optional<VideoCodec>>> cases{
        {"h264", VideoCodec::h264}, {"hevc", VideoCodec::hevc}, {"av1", VideoCodec::av1},
        {"vp9", VideoCodec::vp9},   {"H264", std::nullopt},     {"mpeg4", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [name, codec] : cases) {
        // codec() works from codecName alone, so no report is needed. The comparison is
        // case-sensitive: "H264" has no codec, and neither does a missing name.
        FFmpegProbe probe;
        probe.codecName = name;
        EXPECT_EQ(probe.codec(), codec) << name.value_or("none");
    }
}

}  // namespace
}  // namespace kestrum
