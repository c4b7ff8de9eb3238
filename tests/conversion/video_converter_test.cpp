/*
 * Runs whole conversions on small clips that ffmpeg generates, and reads the results back with
 * ffprobe. A test makes a source in a temporary folder, calls VideoConverter::convert with a
 * separate output folder, and checks the returned item, the written file and the progress. The
 * convert helper passes a hand-off that fails the test, so a clip that should be handled in
 * process cannot slip over to the ffmpeg program unnoticed. Failing and cancelled conversions must
 * leave the output folder empty. Where a right answer is hard to state as a number, ffmpeg's own
 * output serves as the reference.
 */
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>

#include "base/cancelled_error.h"
#include "conversion/video_converter.h"
#include "platform/media/media_description.h"
#include "platform/media/media_error.h"
#include "platform/system/child_process.h"
#include "support/ffmpeg_fixtures.h"
#include "support/temp_dir.h"

namespace kestrum {
namespace {

using Strings = std::vector<std::string>;

// A fixture from the real ffmpeg: its arguments with the output last.
void makeMedia(std::vector<std::string> arguments) {
    // The output is copied out before the pop, which destroys the string it came from.
    const std::filesystem::path output = arguments.back();
    arguments.pop_back();
    testing::makeClip(output, arguments);
}

nlohmann::json probeMedia(const std::filesystem::path& file) { return testing::probeReport(file); }

// The first stream of a type ("video", "audio") in ffprobe's report; null when none.
nlohmann::json probedStream(const nlohmann::json& report, const std::string& type) {
    // The defaults let a report without streams, or a stream without a type, end in null instead
    // of an exception, so a test can check that a track is absent.
    for (const auto& stream : report.value("streams", nlohmann::json::array()))
        if (stream.value("codec_type", "") == type) return stream;
    return nullptr;
}

// What the real ffmpeg or ffprobe writes to standard output.
std::string runTool(const std::string& program, const std::vector<std::string>& arguments) {
    // A failed tool throws with its error text. Otherwise its empty output would be taken for a
    // measurement.
    const auto result = ChildProcess::run(testing::realFFmpegFolder() / program, arguments, nullptr, {}, {});
    if (result.status != 0) throw std::runtime_error(program + ": " + result.errors);
    return result.output;
}

// Small fixtures made with ffmpeg's generated sources; every result is read back
// with ffprobe.
class VideoConverterTest : public ::testing::Test {
protected:
    // Sources lie directly in temp_ and results go below this folder, so an empty base() means
    // that a conversion left nothing behind.
    std::filesystem::path base() { return temp_ / "base"; }

    void SetUp() override { std::filesystem::create_directories(base()); }

    // An H.264 video with 44.1 kHz AAC audio, a title and a location.
    std::filesystem::path h264Clip(const std::string& name, const std::string& format = "mp4",
                                   const std::string& size = "320x180", const std::string& seconds = "1") {
        // The muxer is chosen by the format argument and not by the file name. That lets a test
        // give an MP4 an upper-case extension or the name .m4v without changing what is inside.
        const auto file = temp_ / name;
        makeMedia({"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=30:duration=" + seconds, "-f", "lavfi",
                   "-i", "sine=frequency=440:sample_rate=44100:duration=" + seconds, "-c:v", "libx264", "-preset",
                   "ultrafast", "-c:a", "aac", "-metadata", "title=Harbour", "-metadata",
                   "location=+48.8577+002.2950/", "-f", format, file.string()});
        return file;
    }

    // The size is read from disk, so the file has to exist and be a regular one. A test with
    // another kind of file builds its item by hand.
    UploadItem item(const std::filesystem::path& file, const std::string& name = {}) {
        UploadItem value;
        value.id = Uuid::make();
        value.fileURL = file;
        value.name = name.empty() ? file.filename().string() : name;
        value.size = static_cast<std::int64_t>(std::filesystem::file_size(file));
        return value;
    }

    // An empty result means that the source is kept as it is, while a failure arrives as an
    // exception. The level and format are the only options set; tests that need custom figures
    // call the converter directly.
    std::optional<UploadItem> convert(const UploadItem& source, VideoFormat format, QualityLevel level,
                                      bool removeLocation = false, std::stop_token stop = {}) {
        VideoOptions options;
        options.format = format;
        options.level = level;
        return VideoConverter::convert(source, options, removeLocation, base(), recorder(), stop, noHandOff());
    }

    VideoConverter::Progress recorder() {
        // A transcode reports from its pump's thread and the caller's thread adds the last value,
        // so both records are written under the lock. The callback holds a pointer to the fixture
        // and must not outlive the test.
        return [this](double fraction) {
            std::lock_guard lock(progressLock_);
            progress_.push_back(fraction);
            // Sixteen bytes hold the longest Linux thread name with its zero. The buffer starts
            // zeroed, so a failed lookup records an empty name and not garbage.
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            progressThreads_.insert(name);
        };
    }

    static VideoConverter::HandOff noHandOff() {
        // ADD_FAILURE marks the test as failed but does not leave the function, so a value still
        // has to be returned.
        return [](auto&&...) -> std::optional<UploadItem> {
            ADD_FAILURE() << "handed to ffmpeg";
            return std::nullopt;
        };
    }

    // The value 1.0 stands for a finished file and may come last and once. Earlier reports stay at
    // 0.99 or below, so a progress bar cannot look complete while the file is still being written.
    // The order of the earlier values is not checked.
    void expectFinishedProgress() {
        std::lock_guard lock(progressLock_);
        ASSERT_FALSE(progress_.empty());
        EXPECT_EQ(progress_.back(), 1.0);
        for (std::size_t i = 0; i + 1 < progress_.size(); ++i) {
            EXPECT_GE(progress_[i], 0.0);
            EXPECT_LE(progress_[i], 0.99);
        }
    }

    bool baseIsEmpty() { return std::filesystem::is_empty(base()); }

    // Reads the tags of the file as a whole, not those of a stream. A missing tag gives an empty
    // string.
    static std::string tag(const nlohmann::json& report, const std::string& key) {
        const auto tags = report["format"].value("tags", nlohmann::json::object());
        return tags.value(key, "");
    }

    static bool hasLocation(const nlohmann::json& report) {
        const auto tags = report["format"].value("tags", nlohmann::json::object());
        // The key is searched for the word instead of compared, because ffprobe can list the same
        // place under more than one name, such as "location" and "location-eng".
        for (const auto& [key, value] : tags.items())
            if (key.find("location") != std::string::npos) return true;
        return false;
    }

    // ffprobe's JSON writes times as strings, for example "3.000000", and other figures as plain
    // numbers; both are accepted.
    static double number(const nlohmann::json& value) {
        return value.is_string() ? std::stod(value.get<std::string>()) : value.get<double>();
    }

    testing::TempDir temp_;
    // Guards the two records below, which callbacks fill from more than one thread.
    std::mutex progressLock_;
    std::vector<double> progress_;
    std::set<std::string> progressThreads_;
};

TEST_F(VideoConverterTest, RemuxDropsTheLocationAndKeepsTheRest) {
    const auto file = h264Clip("clip.MP4");
    // Without a location in the source, the check for its absence later on would pass for nothing.
    ASSERT_TRUE(hasLocation(probeMedia(file)));
    const auto before = testing::readFile(file);

    const auto result = convert(item(file), VideoFormat::original, QualityLevel::original, true);

    ASSERT_TRUE(result);
    EXPECT_EQ(result->name, "clip.mp4");
    EXPECT_EQ(result->fileURL.filename(), "clip.mp4");
    // The result lies in a folder of its own one level below base(), so two results with the same
    // name need not collide.
    EXPECT_EQ(result->fileURL.parent_path().parent_path(), base());
    EXPECT_EQ(result->size, static_cast<std::int64_t>(std::filesystem::file_size(result->fileURL)));
    EXPECT_FALSE(result->sourceURL);
    const auto report = probeMedia(result->fileURL);
    EXPECT_FALSE(hasLocation(report));
    EXPECT_EQ(tag(report, "title"), "Harbour");
    EXPECT_EQ(probedStream(report, "video")["codec_name"], "h264");
    EXPECT_EQ(probedStream(report, "audio")["codec_name"], "aac");
    EXPECT_EQ(probedStream(report, "audio")["sample_rate"], "44100");  // copied, not re-encoded
    // The movie header is in front, for playback while downloading.
    const auto written = testing::readFile(result->fileURL);
    EXPECT_LT(written.find("moov"), written.find("mdat"));
    EXPECT_EQ(testing::readFile(file), before);  // the original is untouched
    expectFinishedProgress();
}

// MPEG-TS can add a stream while it is read: here the audio starts after the
// part looked at on opening (a video-only stretch, then video and audio, then a
// padded video-only end that the duration estimate reads). It is not copied.
TEST_F(VideoConverterTest, RemuxOfATransportStreamWhoseAudioStartsLater) {
    // The parts are 10 seconds of video, 1 second with sound and 1 second without, placed at 0, 10
    // and 11 seconds by the offset. A transport stream is a run of self-contained packets, so
    // joining the bytes gives one readable file of about 12 seconds.
    const auto segment = [&](const std::string& name, const std::string& seconds, const std::string& offset,
                             bool audio, bool padded) {
        std::vector<std::string> arguments{"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=10:duration=" + seconds};
        // ffmpeg wants its inputs before the output options, so the sound's input is added ahead
        // of the video encoder's settings.
        if (audio) arguments.insert(arguments.end(), {"-f", "lavfi", "-i", "sine=duration=" + seconds, "-c:a", "aac"});
        arguments.insert(arguments.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-output_ts_offset", offset});
        // A fixed mux rate makes ffmpeg fill the stream with empty packets, which gives the last
        // second its size.
        if (padded) arguments.insert(arguments.end(), {"-muxrate", "4M"});
        arguments.insert(arguments.end(), {"-f", "mpegts", (temp_ / name).string()});
        makeMedia(arguments);
        return testing::readFile(temp_ / name);
    };
    const auto file = temp_ / "joined.ts";
    testing::writeFile(file, segment("a.ts", "10", "0", false, false) + segment("b.ts", "1", "10", true, false) +
                                 segment("c.ts", "1", "11", false, true));
    const MediaDescription opened = MediaDescription::inspect(file);
    ASSERT_TRUE(opened.hasVideo());
    ASSERT_FALSE(opened.hasAudio());  // the audio appears only while reading

    const auto result = convert(item(file), VideoFormat::original, QualityLevel::original, true);

    ASSERT_TRUE(result);
    EXPECT_EQ(result->name, "joined.mp4");
    const auto report = probeMedia(result->fileURL);
    EXPECT_EQ(probedStream(report, "video")["codec_name"], "h264");
    EXPECT_TRUE(probedStream(report, "audio").is_null());
    // All three parts add up to 12 seconds. A copy that stopped where the sound begins would last
    // about 10, and one without the padded end about 11.
    EXPECT_GT(number(report["format"]["duration"]), 11.0);
}

// Camera clips in MPEG-TS (AVCHD's M2TS and MTS too) often start far into their
// clock. A copy starts at zero and lasts as long as the clip, as ffmpeg's own
// stream copy writes it.
TEST_F(VideoConverterTest, RemuxOfATransportStreamStartsAtZero) {
    // Mode "1" writes packets of 192 bytes with a time stamp in front of each, instead of the
    // plain 188. The upper-case extension has to be recognised like the lower-case one.
    for (const auto& [name, m2ts] : {std::pair{"clip.ts", "0"}, std::pair{"clip.m2ts", "1"}, std::pair{"clip.MTS", "1"}}) {
        SCOPED_TRACE(name);
        const auto file = temp_ / name;
        makeMedia({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=15:duration=3", "-f", "lavfi", "-i",
                   "sine=duration=3", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-output_ts_offset",
                   "3600", "-f", "mpegts", "-mpegts_m2ts_mode", m2ts, file.string()});
        // Confirms that the fixture really begins an hour into its clock; otherwise a start at
        // zero would prove nothing.
        ASSERT_GT(number(probeMedia(file)["format"]["start_time"]), 3599.0);
        const auto reference = temp_ / "reference.mp4";
        makeMedia({"-i", file.string(), "-c", "copy", reference.string()});

        const auto result = convert(item(file), VideoFormat::original, QualityLevel::original, true);

        ASSERT_TRUE(result);
        const auto report = probeMedia(result->fileURL);
        const auto expected = probeMedia(reference);
        EXPECT_NEAR(number(report["format"]["start_time"]), 0.0, 0.001);
        EXPECT_NEAR(number(report["format"]["duration"]), number(expected["format"]["duration"]), 0.01);
        // The comparison above would accept a reference that is itself wrong, so the length is
        // also held against the 3 seconds that were generated.
        EXPECT_NEAR(number(report["format"]["duration"]), 3.0, 0.1);
        // The start of the whole file is the earliest of its streams. Comparing each stream with
        // the reference also catches sound and picture that have moved against each other.
        for (const std::string type : {"video", "audio"})
            EXPECT_NEAR(number(probedStream(report, type)["start_time"]),
                        number(probedStream(expected, type)["start_time"]), 0.001)
                << type;
    }
}

// A named pipe would block the open until a writer came, beyond the reach of
// cancelling; it is refused at once. (Were it opened, the writer below would let
// the open go on, and the error would be another.)
TEST_F(VideoConverterTest, ANamedPipeNamedLikeAVideoIsRefused) {
    const auto pipe = temp_ / "pipe.mp4";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Opening a pipe for writing without blocking fails as long as nobody reads it, so the thread
    // tries again every 10 ms. Once a reader appears, the writer opens and closes, and the reader
    // sees the end of the data instead of hanging. On the expected path no reader comes, and the
    // jthread's destructor requests the stop and joins.
    std::jthread writer([&](std::stop_token done) {
        while (!done.stop_requested()) {
            const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                ::close(fd);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    // Built by hand because item() asks for the file's size, and a pipe has none to give.
    UploadItem source;
    source.id = Uuid::make();
    source.fileURL = pipe;
    source.name = "pipe.mp4";
    try {
        convert(source, VideoFormat::mp4H264, QualityLevel::high);
        FAIL() << "no error";
    } catch (const MediaError& error) {
        // The code and the text together tell the refusal from the error that a pipe opened and
        // found empty would give.
        EXPECT_EQ(error.code(), MediaErrorCode::cannotOpen);
        EXPECT_STREQ(error.what(), "Not a regular file");
    }
    // The refusal has to come before an output folder is left behind.
    EXPECT_TRUE(baseIsEmpty());
}

// A custom rate typed far past any encoder's range is held at the same cap as on
// the ffmpeg program road; the encoders refuse the raw figure.
TEST_F(VideoConverterTest, AHugeCustomBitrateIsCapped) {
    const auto file = h264Clip("clip.mp4", "mp4", "160x90");
    for (const VideoFormat format : {VideoFormat::mp4H264, VideoFormat::mp4HEVC}) {
        VideoOptions options;
        options.format = format;
        options.level = QualityLevel::custom;
        // 1e300 Mbit/s is far beyond what a 64-bit integer can hold, so the cap has to act before
        // the figure becomes a whole number of bits.
        options.customBitrateMbps = 1e300;
        // Called directly because the helper has no parameter for a custom rate. The null progress
        // callback also shows that a caller may leave it out.
        const auto result = VideoConverter::convert(item(file), options, false, base(), nullptr, {}, noHandOff());
        ASSERT_TRUE(result);
        EXPECT_EQ(probedStream(probeMedia(result->fileURL), "video")["codec_name"],
                  format == VideoFormat::mp4H264 ? "h264" : "hevc");
    }
}

TEST_F(VideoConverterTest, RemuxIntoAnotherContainerKeepsRotation) {
    const auto plain = h264Clip("plain.mov", "mov");
    const auto rotated = temp_ / "rotated.mov";
    // The rotation is added in a second pass that copies the streams, so just the container states
    // the turn and the coded picture stays 320x180.
    makeMedia({"-i", plain.string(), "-c", "copy", "-metadata:s:v:0", "rotate=90", rotated.string()});

    const auto result = convert(item(rotated), VideoFormat::mp4H264, QualityLevel::original);

    ASSERT_TRUE(result);
    EXPECT_EQ(result->name, "rotated.mp4");
    const auto report = probeMedia(result->fileURL);
    // The brand shows that the container changed: a MOV source would say "qt  ", with two spaces
    // to fill four characters.
    EXPECT_EQ(tag(report, "major_brand"), "isom");
    EXPECT_TRUE(hasLocation(report));  // kept when not asked to remove
    const auto video = probedStream(report, "video");
    ASSERT_TRUE(video.contains("side_data_list"));
    // The rotation is compared with the source's report and not with 90, since ffprobe may state
    // the same turn with another sign.
    EXPECT_EQ(video["side_data_list"][0]["rotation"], probedStream(probeMedia(rotated), "video")["side_data_list"][0]["rotation"]);
}

TEST_F(VideoConverterTest, RemuxOfHevcIntoQuickTimeIsTaggedHvc1) {
    // The source is tagged "hev1" on purpose. HEVC at original quality into another container is a
    // copy, so the expected "hvc1" has to come from retagging the stream and not from encoding it.
    const auto file = temp_ / "hevc.mp4";
    makeMedia({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=1", "-c:v", "libx265", "-preset",
               "ultrafast", "-x265-params", "log-level=error", "-tag:v", "hev1", file.string()});

    const auto result = convert(item(file), VideoFormat::movHEVC, QualityLevel::original);

    ASSERT_TRUE(result);
    EXPECT_EQ(result->name, "hevc.mov");
    const auto report = probeMedia(result->fileURL);
    EXPECT_EQ(tag(report, "major_brand"), "qt  ");
    EXPECT_EQ(probedStream(report, "video")["codec_tag_string"], "hvc1");
    // The source has no sound, and none may be added.
    EXPECT_EQ(probedStream(report, "audio"), nullptr);
}

// The H.264 picture could go into MP4 as it is, which selects the copy road, but the PCM sound
// cannot go with it. The conversion then has to fail as a whole, with the container's name in the
// message, and not return a silent video.
TEST_F(VideoConverterTest, AStreamTheContainerCannotHoldCannotBeExported) {
    const auto file = temp_ / "pcm.mov";
    makeMedia({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=1", "-f", "lavfi", "-i",
               "sine=duration=1", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "pcm_s16le", file.string()});
    try {
        convert(item(file), VideoFormat::mp4H264, QualityLevel::original);
        FAIL() << "no error";
    } catch (const VideoConverter::ConversionError& error) {
        EXPECT_EQ(error.code(), VideoConverter::ErrorCode::cannotExport);
        EXPECT_STREQ(error.what(), "This video can't be saved as MP4.");
    }
    EXPECT_TRUE(baseIsEmpty());
}

TEST_F(VideoConverterTest, SameCodecAndContainerIsKept) {
    // A .m4v counts as MP4, so the first call finds codec and container already right after
    // opening the file. The second asks for no change at all. Both give no item, and neither may
    // leave a folder behind.
    const auto file = h264Clip("clip.m4v");
    EXPECT_FALSE(convert(item(file), VideoFormat::mp4H264, QualityLevel::original));
    EXPECT_FALSE(convert(item(file), VideoFormat::original, QualityLevel::original));
    EXPECT_TRUE(baseIsEmpty());
}

// The file opens without trouble, so the error is the converter's own and not one from the media
// libraries.
TEST_F(VideoConverterTest, AudioOnlyFileHasNoVideoTrack) {
    const auto file = temp_ / "voice.mp4";
    makeMedia({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac", file.string()});
    try {
        convert(item(file), VideoFormat::mp4H264, QualityLevel::high);
        FAIL() << "no error";
    } catch (const VideoConverter::ConversionError& error) {
        EXPECT_EQ(error.code(), VideoConverter::ErrorCode::noVideoTrack);
        EXPECT_STREQ(error.what(), "The file has no video track.");
    }
    EXPECT_TRUE(baseIsEmpty());
}

// A playlist named like a video must not make the demuxer read other local files.
TEST_F(VideoConverterTest, APlaylistNamedLikeAVideoOpensNothingElse) {
    // The playlist points to a real, playable clip. If the demuxer followed the entry, the
    // conversion would succeed and the expected exception would be missing.
    const auto secret = h264Clip("secret.ts", "mpegts");
    const auto playlist = temp_ / "playlist.mp4";
    testing::writeFile(playlist, "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + secret.string() +
                                     "\n#EXT-X-ENDLIST\n");
    EXPECT_ANY_THROW(convert(item(playlist), VideoFormat::mp4H264, QualityLevel::high));
    EXPECT_TRUE(baseIsEmpty());
}

TEST_F(VideoConverterTest, TranscodeToHevcWithSurroundAudio) {
    const auto file = temp_ / "surround.mp4";
    // The pan filter copies one generated tone into all six channels, which gives a 5.1 source at
    // 44.1 kHz. The result must differ in both respects: two channels at 48 kHz.
    makeMedia({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=1", "-f", "lavfi", "-i",
               "sine=frequency=300:sample_rate=44100:duration=1", "-af", "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0",
               "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-metadata", "title=Harbour", "-metadata",
               "location=+48.8577+002.2950/", file.string()});
    ASSERT_EQ(probedStream(probeMedia(file), "audio")["channels"], 6);

    const auto result = convert(item(file), VideoFormat::mp4HEVC, QualityLevel::high);

    ASSERT_TRUE(result);
    const auto report = probeMedia(result->fileURL);
    const auto video = probedStream(report, "video");
    EXPECT_EQ(video["codec_name"], "hevc");
    EXPECT_EQ(video["codec_tag_string"], "hvc1");
    EXPECT_EQ(video["profile"], "Main");
    // Frames stored out of display order need separate decoding and display times, so this also
    // puts the writer's timing to use. The duration check below would show a mistake there.
    EXPECT_GE(video["has_b_frames"].get<int>(), 1);
    EXPECT_EQ(video["pix_fmt"], "yuv420p");
    EXPECT_EQ(video["width"], 320);
    EXPECT_EQ(video["height"], 180);
    // The source carries no colour tags, yet the result has to state all three.
    EXPECT_EQ(video["color_primaries"], "bt709");
    EXPECT_EQ(video["color_transfer"], "bt709");
    EXPECT_EQ(video["color_space"], "bt709");
    const auto audio = probedStream(report, "audio");
    EXPECT_EQ(audio["codec_name"], "aac");
    EXPECT_EQ(audio["sample_rate"], "48000");
    EXPECT_EQ(audio["channels"], 2);
    EXPECT_EQ(tag(report, "title"), "Harbour");
    EXPECT_TRUE(hasLocation(report));
    EXPECT_NEAR(number(report["format"]["duration"]), 1.0, 0.1);
    expectFinishedProgress();
}

TEST_F(VideoConverterTest, TranscodeTurnsAPortraitVideoUpright) {
    const auto plain = h264Clip("plain.mp4");
    const auto rotated = temp_ / "portrait.mov";
    // A copy changes the stated rotation and leaves the pixels alone, so the transcode has a turn
    // to apply.
    makeMedia({"-i", plain.string(), "-c", "copy", "-metadata:s:v:0", "rotate=90", rotated.string()});

    const auto result = convert(item(rotated), VideoFormat::mp4H264, QualityLevel::low, true);

    ASSERT_TRUE(result);
    EXPECT_EQ(result->name, "portrait.mp4");
    const auto report = probeMedia(result->fileURL);
    const auto video = probedStream(report, "video");
    EXPECT_EQ(video["codec_name"], "h264");
    EXPECT_EQ(video["profile"], "High");
    EXPECT_GE(video["has_b_frames"].get<int>(), 1);
    // The turn makes 320x180 into 180x320, and its shorter side of 180 limits the size.
    EXPECT_EQ(video["width"], 180);  // never enlarged to the 480 of the level
    EXPECT_EQ(video["height"], 320);
    EXPECT_FALSE(video.contains("side_data_list"));  // the rotation is applied, not stated
    EXPECT_FALSE(hasLocation(report));
    EXPECT_EQ(tag(report, "title"), "Harbour");
    // x264 writes its settings into the stream.
    EXPECT_NE(testing::readFile(result->fileURL).find("cabac=1"), std::string::npos);
}

TEST_F(VideoConverterTest, RotationTurnsTheWayFFmpegAndPlayersDo) {
    // Left half red, right half blue; after a quarter turn one of them is on top.
    const auto plain = temp_ / "halves.mp4";
    // The red picture is 160 wide and is padded on the right with blue to 320. A quarter turn one
    // way puts red on top, and the other way blue.
    makeMedia({"-f", "lavfi", "-i", "color=red:s=160x180:r=10:d=0.3,pad=320:180:0:0:blue", "-c:v", "libx264",
               "-preset", "ultrafast", "-pix_fmt", "yuv420p", plain.string()});
    // A corner of 8x8 pixels is averaged into one, which arrives as three bytes in the order red,
    // green, blue. The corner is red when the first byte is larger than the third; anything else,
    // output of another length included, counts as blue.
    auto topLeft = [](const std::filesystem::path& file) {
        const std::string rgb = runTool("ffmpeg", {"-v", "error", "-nostdin", "-i", file.string(), "-vf",
                                                  "crop=8:8:0:0,scale=1:1", "-frames:v", "1", "-f", "rawvideo",
                                                  "-pix_fmt", "rgb24", "-"});
        return rgb.size() == 3 && static_cast<unsigned char>(rgb[0]) > static_cast<unsigned char>(rgb[2]) ? "red"
                                                                                                          : "blue";
    };
    for (const std::string degrees : {"90", "270"}) {
        const auto rotated = temp_ / ("turned" + degrees + ".mov");
        makeMedia({"-i", plain.string(), "-c", "copy", "-metadata:s:v:0", "rotate=" + degrees, rotated.string()});
        const auto reference = temp_ / ("reference" + degrees + ".mp4");
        // ffmpeg applies the stated rotation when it encodes again, which makes this file the
        // measure of the right direction.
        makeMedia({"-i", rotated.string(), "-c:v", "libx264", "-preset", "ultrafast", reference.string()});

        const auto result = convert(item(rotated), VideoFormat::mp4H264, QualityLevel::high);

        ASSERT_TRUE(result);
        const auto video = probedStream(probeMedia(result->fileURL), "video");
        const auto expected = probedStream(probeMedia(reference), "video");
        EXPECT_EQ(video["width"], expected["width"]) << degrees;
        EXPECT_EQ(video["height"], expected["height"]) << degrees;
        // Both turns give 180x320, so the size cannot tell them apart. The colour in the corner
        // does.
        EXPECT_EQ(topLeft(result->fileURL), topLeft(reference)) << degrees;
    }
}

// The displayed shape of a probed video stream: its coded size stretched by its
// pixel aspect ("4:3"; none or "0:1" means square pixels).
double displayedShape(const nlohmann::json& video) {
    // For 1440x1080 with 4:3 pixels this gives 1440 × 4 / (1080 × 3) = 1.778, which is 16:9.
    double num = 1, den = 1;
    const std::string aspect = video.value("sample_aspect_ratio", "1:1");
    // "0:1" means that the aspect is unknown. Taken as a number it would make the shape 0.
    if (const auto colon = aspect.find(':'); colon != std::string::npos && aspect != "0:1") {
        num = std::stod(aspect.substr(0, colon));
        den = std::stod(aspect.substr(colon + 1));
    }
    return video["width"].get<double>() * num / (video["height"].get<double>() * den);
}

// Anamorphic video (HDV and AVCHD at 1440x1080 with 4:3 pixels, DVD) keeps the
// shape it is shown in, scaled or not, turned or not.
TEST_F(VideoConverterTest, AnamorphicVideoKeepsItsDisplayedShape) {
    struct Row {
        std::string size, pixelAspect, rotate;
        QualityLevel level;
        int width, height;
        double shape;
    };
    // Scaling keeps the pixel aspect: 960x720 with 4:3 pixels is again 960 × 4 / (720 × 3) =
    // 1.778. A quarter turn inverts it: 720x960 needs 3:4 pixels, and 720 × 3 / (960 × 4) = 0.5625
    // is 9:16. The 720x480 rows already have the low level's short side of 480, so their size
    // stays and just the shape is at stake. The last row has square pixels and must not gain a
    // stretch.
    const std::vector<Row> rows{
        {"1440x1080", "4/3", "0", QualityLevel::high, 1440, 1080, 16.0 / 9},
        {"1440x1080", "4/3", "0", QualityLevel::medium, 960, 720, 16.0 / 9},
        {"1440x1080", "4/3", "90", QualityLevel::medium, 720, 960, 9.0 / 16},
        {"720x480", "8/9", "0", QualityLevel::low, 720, 480, 4.0 / 3},
        {"720x480", "32/27", "0", QualityLevel::low, 720, 480, 16.0 / 9},
        {"640x360", "1/1", "0", QualityLevel::low, 640, 360, 16.0 / 9},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.size + " with pixels " + row.pixelAspect + " turned " + row.rotate);
        const auto coded = temp_ / "coded.mp4";
        // The pixel aspect is set by a filter, which needs encoding, and the rotation by a copy,
        // so the fixture takes two steps.
        makeMedia({"-f", "lavfi", "-i", "testsrc2=size=" + row.size + ":rate=10:duration=0.3", "-vf",
                   "setsar=" + row.pixelAspect, "-c:v", "libx264", "-preset", "ultrafast", coded.string()});
        const auto file = temp_ / "anamorphic.mov";
        makeMedia({"-i", coded.string(), "-c", "copy", "-metadata:s:v:0", "rotate=" + row.rotate, file.string()});

        const auto result = convert(item(file), VideoFormat::mp4H264, row.level);

        ASSERT_TRUE(result);
        const auto video = probedStream(probeMedia(result->fileURL), "video");
        EXPECT_EQ(video["width"], row.width);
        EXPECT_EQ(video["height"], row.height);
        EXPECT_NEAR(displayedShape(video), row.shape, 0.01) << video.value("sample_aspect_ratio", "none");
    }
}

// The first frame as RGB, its samples read in `matrix` ("bt709", "bt601").
std::string rgbOfFirstFrame(const std::filesystem::path& file, const std::string& matrix) {
    // The matrix is given outright, so ffmpeg does not fall back on the file's tags or its own
    // guess. The same samples read with the other matrix would give other colours.
    return runTool("ffmpeg", {"-v", "error", "-nostdin", "-i", file.string(), "-vf",
                              "scale=in_color_matrix=" + matrix + ":in_range=tv,format=rgb24", "-frames:v", "1",
                              "-f", "rawvideo", "-"});
}

double meanDifference(const std::string& a, const std::string& b) {
    // 255 is the largest difference there can be. Frames of unequal size, or no frame at all,
    // therefore fail the limit instead of looking identical.
    if (a.size() != b.size() || a.empty()) return 255;
    // The bytes are compared as unsigned values. As signed ones 255 could read as -1, and white
    // next to black would count as nearly equal.
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        sum += std::abs(static_cast<int>(static_cast<unsigned char>(a[i])) - static_cast<unsigned char>(b[i]));
    return sum / static_cast<double>(a.size());
}

// Untagged video is read by the usual rule (BT.709 from 720 lines up, BT.601
// below) and written as tagged BT.709: it looks the same before and after. A
// tagged source is read as tagged.
TEST_F(VideoConverterTest, ColoursLookTheSameAfterATranscode) {
    struct Row {
        std::string size;
        Strings tags;
        std::string sourceMatrix;
    };
    // The tagged rows contradict the rule for their size: 720 lines marked as BT.601 and 360 lines
    // marked as BT.709. A converter that went by the size alone would pass the first two rows and
    // fail these.
    const std::vector<Row> rows{
        {"1280x720", {}, "bt709"},
        {"640x360", {}, "bt601"},
        {"1280x720", {"-colorspace", "smpte170m", "-color_primaries", "smpte170m", "-color_trc", "smpte170m"},
         "bt601"},
        {"640x360", {"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"}, "bt709"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.size + (row.tags.empty() ? " untagged" : " tagged " + row.sourceMatrix));
        const auto file = temp_ / "colours.mp4";
        // A quantiser of 0 makes x264 lossless, so the source adds no coding error of its own to
        // the comparison.
        Strings arguments{"-f", "lavfi", "-i", "testsrc2=size=" + row.size + ":rate=10:duration=0.3", "-c:v",
                          "libx264", "-preset", "ultrafast", "-qp", "0", "-pix_fmt", "yuv420p"};
        arguments.insert(arguments.end(), row.tags.begin(), row.tags.end());
        arguments.push_back(file.string());
        makeMedia(arguments);
        // Confirms that the untagged sources really carry no matrix and the tagged ones do.
        ASSERT_EQ(probedStream(probeMedia(file), "video").contains("color_space"), !row.tags.empty());

        const auto result = convert(item(file), VideoFormat::mp4H264, QualityLevel::high);

        ASSERT_TRUE(result);
        const auto video = probedStream(probeMedia(result->fileURL), "video");
        EXPECT_EQ(video["color_space"], "bt709");
        // The result is read as BT.709 and the source by its own matrix. Samples that were just
        // relabelled and not converted would come out in shifted colours. The limit of 2 steps out
        // of 255 leaves room for coding loss.
        EXPECT_LT(meanDifference(rgbOfFirstFrame(result->fileURL, "bt709"), rgbOfFirstFrame(file, row.sourceMatrix)),
                  2.0);
    }
}

TEST_F(VideoConverterTest, OddSizeBecomesEven) {
    const auto file = temp_ / "odd.mp4";
    makeMedia({"-f", "lavfi", "-i", "testsrc2=size=1919x1080:rate=10:duration=0.3", "-c:v", "libx264", "-preset",
               "ultrafast", file.string()});

    const auto result = convert(item(file), VideoFormat::mp4H264, QualityLevel::medium);

    ASSERT_TRUE(result);
    const auto video = probedStream(probeMedia(result->fileURL), "video");
    // 1919 × 720 / 1080 = 1279.3, rounded down to even, because 4:2:0 video stores colour at half
    // the width and height.
    EXPECT_EQ(video["width"], 1278);
    EXPECT_EQ(video["height"], 720);
}

TEST_F(VideoConverterTest, HlgIsKeptInTenBitHevc) {
    const auto file = temp_ / "hlg.mp4";
    // Both conditions for keeping HDR are met: the source states an HLG transfer and the target is
    // HEVC. The ten-bit depth and the three colour tags have to come through together, as HLG
    // values shown as BT.709 would look wrong.
    makeMedia({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=0.5", "-pix_fmt", "yuv420p10le", "-c:v",
               "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error", "-color_primaries", "bt2020",
               "-color_trc", "arib-std-b67", "-colorspace", "bt2020nc", "-tag:v", "hvc1", file.string()});

    const auto result = convert(item(file), VideoFormat::mp4HEVC, QualityLevel::high);

    ASSERT_TRUE(result);
    const auto video = probedStream(probeMedia(result->fileURL), "video");
    EXPECT_EQ(video["codec_name"], "hevc");
    EXPECT_EQ(video["profile"], "Main 10");
    EXPECT_EQ(video["pix_fmt"], "yuv420p10le");
    EXPECT_EQ(video["color_primaries"], "bt2020");
    EXPECT_EQ(video["color_transfer"], "arib-std-b67");
    EXPECT_EQ(video["color_space"], "bt2020nc");
}

TEST_F(VideoConverterTest, PqWrittenAsH264IsToneMapped) {
    // A flat grey PQ picture: about 90 nits. Only relabelled as BT.709 it stays a
    // mid grey (average luma 126); tone-mapped to SDR it is brighter (about 149).
    const auto file = temp_ / "pq.mp4";
    makeMedia({"-f", "lavfi", "-i", "color=c=0x808080:s=320x180:r=30:d=0.5", "-pix_fmt", "yuv420p10le", "-c:v",
               "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error", "-color_primaries", "bt2020",
               "-color_trc", "smpte2084", "-colorspace", "bt2020nc", "-tag:v", "hvc1", file.string()});

    const auto result = convert(item(file), VideoFormat::mp4H264, QualityLevel::high);

    ASSERT_TRUE(result);
    const auto video = probedStream(probeMedia(result->fileURL), "video");
    EXPECT_EQ(video["pix_fmt"], "yuv420p");
    EXPECT_EQ(video["color_primaries"], "bt709");
    EXPECT_EQ(video["color_transfer"], "bt709");
    EXPECT_EQ(video["color_space"], "bt709");
    // signalstats reports the average luma, and the interval ends after the first packet, so one
    // number is printed. That is enough for a flat picture.
    const std::string stats =
        runTool("ffprobe", {"-v", "error", "-f", "lavfi", "-i", "movie=" + result->fileURL.string() + ",signalstats",
                            "-show_entries", "frame_tags=lavfi.signalstats.YAVG", "-read_intervals", "%+#1", "-of",
                            "default=nw=1:nk=1"});
    // The limit lies between the 126 of a mere relabelling and the 149 of a real tone mapping.
    EXPECT_GT(std::stod(stats), 140.0) << stats;
}

TEST_F(VideoConverterTest, SilentVideoHasOnePumpAndNoAudio) {
    const auto file = temp_ / "silent.mp4";
    makeMedia({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=1", "-c:v", "libx264", "-preset",
               "ultrafast", file.string()});

    const auto result = convert(item(file), VideoFormat::movH264, QualityLevel::medium);

    ASSERT_TRUE(result);
    EXPECT_EQ(result->name, "silent.mov");
    const auto report = probeMedia(result->fileURL);
    EXPECT_EQ(probedStream(report, "audio"), nullptr);
    EXPECT_EQ(tag(report, "major_brand"), "qt  ");
    // With no sound to read there is one pump, and its index is 0. The thread names gathered by
    // the recorder show whether it was the one that reported.
    std::lock_guard lock(progressLock_);
    // Progress comes from the video pump's thread, then 1.0 from the caller's.
    EXPECT_TRUE(progressThreads_.count(transcodePumpThreadName(0))) << *progressThreads_.begin();
}

TEST_F(VideoConverterTest, AudioThatCannotBeReadFailsTheConversion) {
    // The audio's sample entry renamed: the track stays, but nothing can decode it.
    const auto clip = h264Clip("clip.mov", "mov", "160x90", "0.5");
    std::string bytes = testing::readFile(clip);
    // The replacements have the same four letters as the originals, so no box changes its size and
    // no offset in the file moves. The search goes on from the place just changed, where the new
    // text cannot match again.
    for (const auto& [from, to] : {std::pair{"mp4a", "zzzz"}, std::pair{"esds", "yyyy"}})
        for (auto at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at)) bytes.replace(at, 4, to);
    const auto file = temp_ / "mute.mov";
    testing::writeFile(file, bytes);
    // Confirms that the track is still listed. If it were gone, the file would count as a silent
    // video and convert without an error.
    ASSERT_EQ(probedStream(probeMedia(file), "audio")["codec_tag_string"], "zzzz");
    try {
        convert(item(file), VideoFormat::mp4H264, QualityLevel::high);
        FAIL() << "a video without its sound was returned";
    } catch (const VideoConverter::ConversionError& error) {
        // The failure is found at the sound, while the picture could have been converted. It still
        // has to end the whole conversion and clear the output.
        EXPECT_EQ(error.code(), VideoConverter::ErrorCode::failed);
        EXPECT_STREQ(error.what(), "Video conversion failed: can't read the audio track (unknown codec)");
    }
    EXPECT_TRUE(baseIsEmpty());
}

TEST_F(VideoConverterTest, VariableFrameRateKeepsItsTiming) {
    const auto file = temp_ / "vfr.mp4";
    // The filter keeps frames 0 to 9 and then every fifth one. Of 60 frames that leaves 10 + 10 =
    // 20, first at 30 per second and then at 6.
    makeMedia({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=2", "-vf",
               "select='lt(n\\,10)+not(mod(n\\,5))'", "-fps_mode", "vfr", "-c:v", "libx264", "-preset", "ultrafast",
               file.string()});
    // The frames are decoded and counted, since a count stated in the file could be wrong.
    auto frames = [](const std::filesystem::path& path) {
        return std::stoi(runTool("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0",
                                           "-show_entries", "stream=nb_read_frames", "-of", "default=nw=1:nk=1",
                                           path.string()}));
    };

    const auto result = convert(item(file), VideoFormat::mp4H264, QualityLevel::high);

    ASSERT_TRUE(result);
    // A converter that filled the gaps to a steady 30 per second would write about 60 frames here.
    // One that packed the frames together would keep the count but shorten the duration checked
    // next.
    EXPECT_EQ(frames(result->fileURL), frames(file));
    EXPECT_NEAR(number(probeMedia(result->fileURL)["format"]["duration"]),
                number(probeMedia(file)["format"]["duration"]), 0.1);
}

// Every written frame keeps its length, the last one too: the video lasts as long
// as the source's, and a video of one frame is a video.
TEST_F(VideoConverterTest, ATranscodeKeepsEveryFramesLength) {
    struct Row {
        std::string name;
        Strings source;
        VideoFormat format;
    };
    // A single frame has no successor whose time could give its length, and the same holds for the
    // last frame of the other clips. In the variable clip that last frame is number 56 of 60, so
    // its length is not the usual one.
    const std::vector<Row> rows{
        {"one frame", {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=30", "-frames:v", "1"}, VideoFormat::mp4H264},
        {"one second", {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=30:duration=1"}, VideoFormat::movHEVC},
        {"variable rate",
         {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=30:duration=2", "-vf",
          "select='lt(n\\,10)+not(mod(n\\,7))'", "-fps_mode", "vfr"},
         VideoFormat::mp4H264},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto file = temp_ / "timed.mp4";
        Strings arguments = row.source;
        arguments.insert(arguments.end(), {"-c:v", "libx264", "-preset", "ultrafast", file.string()});
        makeMedia(arguments);
        // The movie's length (ffprobe misreads a track's own with frames out of order
        // at a variable rate; there is no other track here).
        const double expected = number(probeMedia(file)["format"]["duration"]);

        const auto result = convert(item(file), row.format, QualityLevel::high);

        ASSERT_TRUE(result);
        // One frame at 30 per second lasts 0.033 seconds, so a tolerance of 0.002 shows the loss
        // of even one frame's length.
        EXPECT_NEAR(number(probeMedia(result->fileURL)["format"]["duration"]), expected, 0.002);
    }
}

TEST_F(VideoConverterTest, UnknownCodecIsTranscodedIntoQuickTime) {
    const auto file = temp_ / "master.mov";
    // The stream made by prores_ks is outside the codecs the converter names. A request that just
    // drops the location therefore cannot copy it, and it is encoded as H.264 although the quality
    // is original. The container stays QuickTime.
    makeMedia({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=0.5", "-c:v", "prores_ks", "-profile:v",
               "0", file.string()});

    const auto result = convert(item(file), VideoFormat::original, QualityLevel::original, true);

    ASSERT_TRUE(result);
    EXPECT_EQ(result->name, "master.mov");
    const auto report = probeMedia(result->fileURL);
    EXPECT_EQ(probedStream(report, "video")["codec_name"], "h264");
    EXPECT_EQ(tag(report, "major_brand"), "qt  ");
}

TEST_F(VideoConverterTest, WebmAndMatroskaGoToTheFFmpegConverter) {
    for (const std::string name : {"clip.webm", "clip.mkv"}) {
        const auto file = temp_ / name;
        // The content is plain text, so an attempt to open it as a video would throw. The hand-off
        // has to be decided by the name alone.
        testing::writeFile(file, "not opened here");
        UploadItem expected = item(file);
        // A name the converter would not come up with shows that the hand-off's result is returned
        // unchanged.
        expected.name = "from ffmpeg";
        int calls = 0;
        // Each argument has to arrive as the caller gave it. The comparisons run inside the
        // callback, and the counter proves that they ran, once per file.
        const VideoConverter::HandOff handOff = [&](const UploadItem& given, const VideoOptions& options,
                                                    bool removeLocation, const std::filesystem::path& folder,
                                                    const VideoConverter::Progress& progress, std::stop_token) {
            ++calls;
            EXPECT_EQ(given.fileURL, file);
            EXPECT_EQ(options.format, VideoFormat::mp4H264);
            EXPECT_TRUE(removeLocation);
            EXPECT_EQ(folder, base());
            EXPECT_TRUE(progress);
            return std::optional<UploadItem>(expected);
        };
        VideoOptions options;
        options.format = VideoFormat::mp4H264;
        const auto result = VideoConverter::convert(item(file), options, true, base(), recorder(), {}, handOff);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(result, expected);
    }
}

TEST_F(VideoConverterTest, AWebmSourceIsConvertedByTheFFmpegConverter) {
    const auto file = temp_ / "clip.webm";
    makeMedia({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=15:duration=0.5", "-c:v", "libvpx-vp9", "-deadline",
               "realtime", "-cpu-used", "8", file.string()});
    VideoOptions options;
    options.format = VideoFormat::mp4H264;
    options.level = QualityLevel::high;

    // No hand-off is passed, so the default one is used and the real ffmpeg road runs from end to
    // end.
    const auto result = VideoConverter::convert(item(file), options, false, base(), recorder());

    ASSERT_TRUE(result);
    EXPECT_EQ(result->name, "clip.mp4");
    const auto video = probedStream(probeMedia(result->fileURL), "video");
    EXPECT_EQ(video["codec_name"], "h264");
    EXPECT_EQ(video["width"], 160);
}

TEST_F(VideoConverterTest, CancellingATranscodeStopsAndLeavesNothing) {
    const auto file = h264Clip("long.mp4", "mp4", "320x180", "4");
    std::stop_source stop;
    // The callback runs on a pump's thread while the test waits in convert, hence an atomic
    // counter.
    std::atomic<int> calls = 0;
    VideoOptions options;
    options.format = VideoFormat::mp4HEVC;
    options.level = QualityLevel::high;
    const VideoConverter::Progress progress = [&](double fraction) {
        // A report of 1.0 would mean that the file was finished in spite of the stop.
        EXPECT_LT(fraction, 1.0);
        // The stop is requested from inside the running conversion, once it is more than a fifth
        // done, so some output exists that has to be cleared away. Because && stops at the first
        // false part, the counter grows for reports above 0.2 and not for earlier ones.
        if (fraction > 0.2 && calls++ == 0) stop.request_stop();
    };
    EXPECT_THROW(VideoConverter::convert(item(file), options, false, base(), progress, stop.get_token(), noHandOff()),
                 CancelledError);
    // Shows that the conversion got far enough to be stopped by the callback, and did not end with
    // the same exception before.
    EXPECT_GT(calls.load(), 0);
    EXPECT_TRUE(baseIsEmpty());
}

TEST_F(VideoConverterTest, CancellingARemuxStopsAndLeavesNothing) {
    // H.264 going from MOV to MP4 is a copy, so this covers the other loop that has to watch the
    // stop token.
    const auto file = h264Clip("long.mov", "mov", "320x180", "2");
    std::stop_source stop;
    bool finished = false;
    VideoOptions options;
    options.format = VideoFormat::mp4H264;
    const VideoConverter::Progress progress = [&](double fraction) {
        if (fraction >= 1.0) finished = true;
        // Later reports may ask again; a second request on the same stop source has no effect.
        if (fraction > 0.3) stop.request_stop();
    };
    EXPECT_THROW(VideoConverter::convert(item(file), options, false, base(), progress, stop.get_token(), noHandOff()),
                 CancelledError);
    // A copy is quick, so this makes sure that the stop took effect before the end and was not
    // merely noticed after a complete file had been announced.
    EXPECT_FALSE(finished);
    EXPECT_TRUE(baseIsEmpty());
}

// Like every other step of a transcode, an output that cannot be started is a
// failed conversion with its reason, not the libraries' bare text.
TEST_F(VideoConverterTest, AnOutputThatCannotBeStartedIsAFailedConversion) {
    // Calling transcode directly skips the planning and the creation of the output folder, which
    // convert would otherwise take care of. The input is a good clip, so the output path is the
    // one thing that can fail.
    TranscodeRequest request;
    request.input = h264Clip("clip.mp4", "mp4", "160x90", "0.5");
    request.output = temp_ / "missing folder" / "clip.mp4";
    request.size = {160, 90};
    request.bitrate = 500'000;
    try {
        VideoConverter::transcode(request, nullptr, {});
        FAIL() << "no error";
    } catch (const VideoConverter::ConversionError& error) {
        EXPECT_EQ(error.code(), VideoConverter::ErrorCode::failed);
        // The system's reason is kept, behind the converter's own opening words.
        EXPECT_STREQ(error.what(), "Video conversion failed: No such file or directory");
    }
    // The transcode must not create the missing folder on its own.
    EXPECT_FALSE(std::filesystem::exists(request.output.parent_path()));
}

TEST_F(VideoConverterTest, AFileThatIsNotAVideoFailsWithTheLibrariesError) {
    // The extension keeps the file off the ffmpeg road, so it is opened in process. A failure to
    // open comes through as a MediaError, while failures in later steps are reported as a
    // ConversionError.
    const auto file = temp_ / "notes.mp4";
    testing::writeFile(file, "these are not movie bytes");
    EXPECT_THROW(convert(item(file), VideoFormat::mp4H264, QualityLevel::high), MediaError);
    EXPECT_TRUE(baseIsEmpty());
}

}  // namespace
}  // namespace kestrum
