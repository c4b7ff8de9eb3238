#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "conversion/converter_output.h"
#include "conversion/ffmpeg_converter.h"
#include "conversion/video_converter.h"
#include "support/ffmpeg_fixtures.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

// What both video roads write, judged from the written files with ffprobe.
namespace kestrum {
namespace {

using nlohmann::json;
using Strings = std::vector<std::string>;

enum class Road { inProcess, ffmpegProgram };

std::string roadName(Road road) { return road == Road::inProcess ? "in process" : "ffmpeg"; }

double number(const json& value) {
    return value.is_string() ? std::stod(value.get<std::string>()) : value.get<double>();
}

const json* streamOfType(const json& report, const std::string& type) {
    for (const auto& stream : report["streams"])
        if (stream.value("codec_type", "") == type) return &stream;
    return nullptr;
}

class VideoOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::installFakeFFmpeg();  // hands every call to the real programs
        std::filesystem::create_directories(base());
    }

    std::filesystem::path base() const { return temp_ / "base"; }

    std::filesystem::path clip(const std::string& name, const Strings& arguments) {
        const auto file = temp_ / name;
        testing::makeClip(file, arguments);
        return file;
    }

    static UploadItem itemFor(const std::filesystem::path& file) {
        UploadItem item;
        item.id = Uuid::make();
        item.fileURL = file;
        item.name = file.filename().string();
        item.size = fileSize(file);
        return item;
    }

    // The in-process road hands AV1 and VP9 targets to the ffmpeg program; rows
    // that mean the in-process road must not go there.
    std::optional<UploadItem> convert(Road road, const std::filesystem::path& file, VideoFormat format,
                                      QualityLevel level, bool removeLocation) {
        VideoOptions options;
        options.format = format;
        options.level = level;
        if (road == Road::ffmpegProgram)
            return FFmpegConverter::convert(itemFor(file), options, removeLocation, base(), nullptr, {});
        const VideoConverter::HandOff handOff = [](auto&&...) -> std::optional<UploadItem> {
            throw std::logic_error("handed to the ffmpeg program");
        };
        return VideoConverter::convert(itemFor(file), options, removeLocation, base(), nullptr, {}, handOff);
    }

    testing::TempDir temp_;
};

// Key frames every two seconds of video at most, and the audio at the level's
// rate: AAC in MP4 and QuickTime, Opus in WebM.
TEST_F(VideoOutputTest, KeyFrameIntervalAndAudioBitRateOfTheWrittenFile) {
    // 3 s at 15 frames per second: a key frame every 30 frames. Pink noise keeps
    // the audio encoders at their rate; PCM is copied into no target.
    const auto source = clip("source.mov", {"-f", "lavfi", "-i", "testsrc2=s=160x90:r=15:d=3", "-f", "lavfi", "-i",
                                            "anoisesrc=d=3:c=pink:r=48000,aformat=channel_layouts=stereo", "-c:v",
                                            "libx264", "-preset", "ultrafast", "-c:a", "pcm_s16le"});
    struct Row {
        Road road;
        VideoFormat format;
        QualityLevel level;
        std::string audioCodec;
        double audioRate;
    };
    const std::vector<Row> rows{
        {Road::inProcess, VideoFormat::mp4H264, QualityLevel::low, "aac", 96000},
        {Road::inProcess, VideoFormat::movHEVC, QualityLevel::medium, "aac", 128000},
        {Road::inProcess, VideoFormat::mp4H264, QualityLevel::high, "aac", 192000},
        {Road::ffmpegProgram, VideoFormat::mp4H264, QualityLevel::low, "aac", 96000},
        {Road::ffmpegProgram, VideoFormat::mp4AV1, QualityLevel::medium, "aac", 128000},
        {Road::ffmpegProgram, VideoFormat::movHEVC, QualityLevel::high, "aac", 192000},
        {Road::ffmpegProgram, VideoFormat::webmVP9, QualityLevel::low, "opus", 64000},
        {Road::ffmpegProgram, VideoFormat::webmVP9, QualityLevel::medium, "opus", 96000},
        {Road::ffmpegProgram, VideoFormat::webmAV1, QualityLevel::high, "opus", 128000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(roadName(row.road) + " " + std::string(rawValue(row.format)) + "/" +
                     std::string(rawValue(row.level)));
        const auto converted = convert(row.road, source, row.format, row.level, false);
        ASSERT_TRUE(converted);

        std::vector<int> keyFrames;
        const json video = testing::probePackets(converted->fileURL, "v:0");
        for (std::size_t i = 0; i < video.size(); ++i)
            if (video[i].value("flags", "").find('K') != std::string::npos) keyFrames.push_back(static_cast<int>(i));
        ASSERT_EQ(video.size(), 45u);
        ASSERT_GE(keyFrames.size(), 2u) << "one key frame in 3 seconds";
        int longest = 0;
        for (std::size_t i = 1; i < keyFrames.size(); ++i) longest = std::max(longest, keyFrames[i] - keyFrames[i - 1]);
        EXPECT_GE(longest, 29);  // encoders count the interval either way
        EXPECT_LE(longest, 30);

        const json report = testing::probeReport(converted->fileURL);
        const json* audio = streamOfType(report, "audio");
        ASSERT_NE(audio, nullptr);
        EXPECT_EQ(audio->value("codec_name", ""), row.audioCodec);
        EXPECT_EQ(audio->value("channels", 0), 2);
        EXPECT_EQ(audio->value("sample_rate", ""), "48000");
        double bytes = 0, seconds = 0;
        for (const auto& packet : testing::probePackets(converted->fileURL, "a:0")) {
            bytes += number(packet["size"]);
            seconds += number(packet["duration_time"]);
        }
        ASSERT_GT(seconds, 2.9);
        const double rate = bytes * 8 / seconds;
        // AAC holds its rate; Opus spends what the sound needs, below its ceiling.
        if (row.audioCodec == "aac") {
            EXPECT_NEAR(rate, row.audioRate, row.audioRate * 0.1);
        } else {
            EXPECT_GT(rate, row.audioRate * 0.6);
            EXPECT_LT(rate, row.audioRate * 1.1);
        }
    }
}

// Location in every form a video brings it: QuickTime keys in several languages
// and spellings, the place name and its note, a 3GPP location box, Matroska tags
// of the file and of each stream. None of it may survive "Remove location data",
// on either road, in any target format; the rest of the metadata stays.
class VideoLocationTest : public VideoOutputTest {
protected:
    static constexpr const char* kLatitude = "12.3456";
    static constexpr const char* kLongitude = "45.6789";
    static constexpr const char* kPlace = "Harbourtown Pier";

    std::filesystem::path located(const std::string& name, const Strings& tags) {
        Strings arguments{"-f", "lavfi", "-i", "testsrc2=s=160x90:r=15:d=1", "-f", "lavfi", "-i", "sine=d=1",
                          "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-metadata", "title=Harbour"};
        arguments.insert(arguments.end(), tags.begin(), tags.end());
        return clip(name, arguments);
    }

    static std::string lower(std::string text) {
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return text;
    }

    // The coordinates as any tool prints them (a 3GPP box holds them in fixed point:
    // 45.67889), and the place name.
    static void expectNoTrace(const std::string& what, const std::string& text) {
        for (const std::string trace : {"12.345", "45.678", kPlace})
            EXPECT_EQ(text.find(trace), std::string::npos) << what << " holds " << trace;
    }

    // Converts `source` with location removal into every target format, at the
    // original level (a remux where the codec allows) and at a lower one, on each
    // of `roads`; the in-process road only for what it does not hand to ffmpeg.
    void expectNoLocationAnywhere(const std::filesystem::path& source, const std::vector<Road>& roads) {
        for (const Road road : roads) {
            for (const VideoFormat format : allVideoFormats) {
                for (const QualityLevel level : {QualityLevel::original, QualityLevel::low}) {
                    VideoOptions options;
                    options.format = format;
                    options.level = level;
                    if (road == Road::inProcess && VideoConverter::goesToFFmpeg(itemFor(source), options)) continue;
                    const std::string row = source.filename().string() + " " + roadName(road) + " " +
                                            std::string(rawValue(format)) + "/" + std::string(rawValue(level));
                    SCOPED_TRACE(row);
                    const auto converted = convert(road, source, format, level, true);
                    ASSERT_TRUE(converted);
                    expectNoLocation(converted->fileURL);
                }
            }
        }
    }

    static void expectNoLocation(const std::filesystem::path& file) {
        const auto exif = testing::runTool({"exiftool", "-a", "-G1", "-j", "-n", file.string()});
        ASSERT_EQ(exif.status, 0);
        expectNoTrace("exiftool", exif.output);
        const json tags = json::parse(exif.output).at(0);
        for (const auto& [tag, value] : tags.items()) {
            const std::string name = lower(tag);
            EXPECT_EQ(name.find("gps"), std::string::npos) << tag;
            EXPECT_EQ(name.find("location"), std::string::npos) << tag;
        }

        const json report = testing::probeReport(file);
        expectNoTrace("ffprobe", report.dump());
        std::string title;
        const json fileTags = report["format"].value("tags", json::object());
        for (const auto& [key, value] : fileTags.items()) {
            EXPECT_EQ(lower(key).find("location"), std::string::npos) << key;
            if (lower(key) == "title") title = value;
        }
        for (const auto& stream : report["streams"]) {
            const json streamTags = stream.value("tags", json::object());
            for (const auto& [key, value] : streamTags.items())
                EXPECT_EQ(lower(key).find("location"), std::string::npos) << "stream " << key;
        }
        EXPECT_EQ(title, "Harbour");  // the rest of the metadata is kept
    }
};

TEST_F(VideoLocationTest, QuickTimeKeysLeaveNoTraceOnEitherRoad) {
    const std::string iso = std::string("+") + kLatitude + "+0" + kLongitude + "/";
    const auto source = located(
        "located.mov",
        {"-metadata", "location=" + iso, "-metadata", "location-eng=" + iso, "-metadata", "location-fra=" + iso,
         "-metadata", "LOCATION-fre=" + iso, "-metadata",
         "com.apple.quicktime.location.ISO6709=" + std::string("+") + kLatitude + "+0" + kLongitude + "+035.000/",
         "-metadata", "com.apple.quicktime.location.name=" + std::string(kPlace), "-metadata",
         "com.apple.quicktime.location.accuracy.horizontal=5.0", "-metadata", "com.apple.quicktime.location.body=Earth",
         "-metadata", "com.apple.quicktime.location.note=by the " + std::string(kLatitude) + " pier", "-metadata",
         "com.apple.quicktime.creationdate=2024-05-01T10:00:00+0200", "-movflags", "use_metadata_tags"});
    const auto before = testing::runTool({"exiftool", "-a", "-G1", "-n", source.string()}).output;
    ASSERT_NE(before.find("GPS"), std::string::npos) << before;
    ASSERT_NE(before.find("Location Information"), std::string::npos) << before;  // the 3GPP box too
    ASSERT_NE(before.find(kPlace), std::string::npos);
    expectNoLocationAnywhere(source, {Road::inProcess, Road::ffmpegProgram});
}

TEST_F(VideoLocationTest, MatroskaTagsOfTheFileAndItsStreamsLeaveNoTrace) {
    const std::string iso = std::string("+") + kLatitude + "+0" + kLongitude + "/";
    const auto source = located("located.mkv", {"-metadata", "LOCATION=" + iso, "-metadata", "LOCATION-fre=" + iso,
                                                "-metadata:s:v:0", "location=" + iso, "-metadata:s:v:0",
                                                "LOCATION-eng=" + iso, "-metadata:s:a:0",
                                                "com.apple.quicktime.location.name=" + std::string(kPlace)});
    const json report = testing::probeReport(source);
    ASSERT_TRUE(report["streams"][0]["tags"].contains("LOCATION-eng")) << report.dump();
    ASSERT_TRUE(report["format"]["tags"].contains("LOCATION-fre")) << report.dump();
    // Matroska always goes to ffmpeg.
    expectNoLocationAnywhere(source, {Road::ffmpegProgram});
}

TEST_F(VideoLocationTest, Mp4LocationLeavesNoTraceOnEitherRoad) {
    const std::string iso = std::string("+") + kLatitude + "+0" + kLongitude + "/";
    const auto source = located("located.mp4", {"-metadata", "location=" + iso, "-metadata", "location-eng=" + iso});
    const auto before = testing::runTool({"exiftool", "-a", "-G1", "-n", source.string()}).output;
    ASSERT_NE(before.find("Lat=12.345"), std::string::npos) << before;
    expectNoLocationAnywhere(source, {Road::inProcess, Road::ffmpegProgram});
}

}  // namespace
}  // namespace kestrum
