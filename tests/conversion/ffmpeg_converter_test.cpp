/*
 * Runs whole conversions on small generated clips and inspects the files they leave behind. The
 * fixture installs fake ffmpeg and ffprobe programs whose behaviour the KESTRUM_FAKE_ environment
 * variables choose; with no mode set, clips really are converted. A test gets a clip from source,
 * wraps it with itemFor and converts it into a folder below base_, then reads the result with a
 * separate probe report. Failure and cancellation tests count the entries of base_ instead,
 * because a conversion that does not finish must leave nothing there. The environment belongs to
 * the whole process, so a ScopedEnv has to be in place before the call it is meant for.
 */
#include "conversion/ffmpeg_converter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <thread>

#include <cstring>
#include <fstream>
#include <system_error>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "conversion/converter_output.h"
#include "platform/files/file_descriptor.h"
#include "support/ffmpeg_fixtures.h"
#include "support/temp_dir.h"

namespace kestrum {
namespace {

using nlohmann::json;
using Strings = std::vector<std::string>;
using testing::ScopedEnv;
using testing::TempDir;

// Half a second of small frames keeps the many encodes quick. These hold input options only; each
// clip appends its encoder options after them, as ffmpeg requires.
const Strings tinyVideo{"-f", "lavfi", "-i", "testsrc2=s=160x90:r=10:d=0.5"};
const Strings tinyAudio{"-f", "lavfi", "-i", "sine=d=0.5"};

Strings operator+(Strings a, const Strings& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Returns the first match, or null if there is none. The pointer leads into the report, so the
// report has to outlive it.
const json* streamOfType(const json& report, const std::string& type) {
    for (const auto& stream : report["streams"]) {
        if (stream.value("codec_type", "") == type) return &stream;
    }
    return nullptr;
}

// Each comparison adds 1 or 0. Attached cover pictures count as video too, since ffprobe lists
// them that way.
int countOfType(const json& report, const std::string& type) {
    int count = 0;
    for (const auto& stream : report["streams"]) count += stream.value("codec_type", "") == type;
    return count;
}

// Looks at the tags of the file as a whole, not at those of its streams. Both spellings are needed
// because Matroska stores tag names in capitals. A file without tags gets an empty object and so
// counts as having no location.
bool hasLocationTag(const json& report) {
    const auto tags = report["format"].value("tags", json::object());
    for (const auto& [key, value] : tags.items()) {
        if (key.find("location") != std::string::npos || key.find("LOCATION") != std::string::npos) return true;
    }
    return false;
}

// The log exists only once a fake program has written to it, so no file reads as no calls.
std::string fakeLog(const std::filesystem::path& log) {
    return std::filesystem::exists(log) ? testing::readFile(log) : "";
}

class FFmpegConverterTest : public ::testing::Test {
protected:
    // Has to come before the first conversion of the process, because the converter reads its
    // programs folder once and then keeps it.
    void SetUp() override {
        testing::installFakeFFmpeg();
        std::filesystem::create_directories(base_);
    }

    // Makes the clip only if this test has not made it yet. The sources folder lies beside base_,
    // not inside it, so clips never disturb the count of output entries.
    std::filesystem::path clip(const std::string& name, const Strings& arguments) {
        const auto file = dir_ / "sources" / name;
        std::filesystem::create_directories(file.parent_path());
        if (!std::filesystem::exists(file)) testing::makeClip(file, arguments);
        return file;
    }

    // The clips the tables use; each made once per test, when first asked for.
    std::filesystem::path source(const std::string& name) {
        if (name == "h264_aac.mp4")
            return clip(name, tinyVideo + tinyAudio + Strings{"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"});
        if (name == "vp9_opus.webm")
            return clip(name, tinyVideo + tinyAudio +
                                  Strings{"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-c:a",
                                          "libopus", "-metadata", "location=+12.3456+045.6789/"});
        if (name == "located.mkv")
            return clip(name, tinyVideo + tinyAudio +
                                  Strings{"-c:v", "libx264", "-c:a", "aac", "-metadata", "location=+12.3456+045.6789/"});
        // A mixed case for remuxing: the HEVC stream can be copied, but Vorbis has to be encoded
        // again for QuickTime.
        if (name == "hevc_vorbis.mkv")
            return clip(name, tinyVideo + tinyAudio +
                                  Strings{"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error",
                                          "-c:a", "libvorbis"});
        if (name == "hlg.mp4")
            return clip(name, tinyVideo + Strings{"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                                                  "log-level=error", "-pix_fmt", "yuv420p10le", "-color_trc",
                                                  "arib-std-b67", "-color_primaries", "bt2020", "-colorspace",
                                                  "bt2020nc"});
        // Slightly above the 480 lines of the low level, so that it has to be scaled: 480 x 864 /
        // 486 = 853.3, which becomes an even 852.
        if (name == "large.mp4")
            return clip(name, Strings{"-f", "lavfi", "-i", "testsrc2=s=864x486:r=10:d=0.3", "-c:v", "libx264"});
        // Matroska stores the cover as an attachment and needs its MIME type. ffprobe then reports
        // it as a second video stream.
        if (name == "covered.mkv") {
            const auto cover = clip("cover.jpg", {"-f", "lavfi", "-i", "color=c=red:s=64x64", "-frames:v", "1"});
            return clip(name, tinyVideo + Strings{"-c:v", "libx264", "-attach", cover.string(), "-metadata:s:t",
                                                  "mimetype=image/jpeg"});
        }
        if (name == "rotated.mp4") return rotatedClip();
        throw std::logic_error("no fixture " + name);
    }

    // Turns a copy, so that plain.mp4 stays upright. Overwriting lets a test ask for the clip
    // again without the copy failing or the turn being applied to an already turned file.
    std::filesystem::path rotatedClip() {
        const auto plain = clip("plain.mp4", tinyVideo + Strings{"-c:v", "libx264"});
        const auto file = dir_ / "sources" / "rotated.mp4";
        std::filesystem::copy_file(plain, file, std::filesystem::copy_options::overwrite_existing);
        testing::setQuarterTurn(file);
        return file;
    }

    static UploadItem itemFor(const std::filesystem::path& file, std::string name = "") {
        UploadItem item;
        item.id = Uuid::make();
        item.fileURL = file;
        item.name = name.empty() ? file.filename().string() : name;
        item.size = fileSize(file);
        return item;
    }

    // The resolution and bit rate fill the custom fields and matter only for the custom level. The
    // empty stop token means such a conversion cannot be cancelled, so the cancellation tests call
    // FFmpegConverter::convert themselves.
    std::optional<UploadItem> convert(const UploadItem& item, VideoFormat format, QualityLevel level,
                                      bool removeLocation, std::vector<double>* fractions = nullptr,
                                      VideoResolution resolution = VideoResolution::fullHD, double mbps = 8) {
        VideoOptions options;
        options.format = format;
        options.level = level;
        options.customResolution = resolution;
        options.customBitrateMbps = mbps;
        return FFmpegConverter::convert(
            item, options, removeLocation, base_,
            [&](double fraction) {
                if (fractions) fractions->push_back(fraction);
            },
            {});
    }

    // Counts direct entries only, so a finished conversion adds one, its output folder, however
    // many files that holds.
    std::size_t entriesInBase() const { return std::distance(std::filesystem::directory_iterator(base_), {}); }

    // ADD_FAILURE records a failure without throwing, so it does not end up in the catch below. An
    // exception of another type passes through and fails the test.
    void expectFailure(const std::function<void()>& work, FFmpegErrorCode code, const std::string& text) {
        try {
            work();
            ADD_FAILURE() << "no error, expected: " << text;
        } catch (const FFmpegError& error) {
            EXPECT_EQ(error.code(), code);
            EXPECT_EQ(error.description(), text);
        }
    }

    // Declared before base_, whose initialiser uses it: members are initialised in the order of
    // their declaration. The folder and all it holds belong to a single test.
    TempDir dir_;
    std::filesystem::path base_ = dir_ / "base";
};

TEST_F(FFmpegConverterTest, TheProgramsFolderIsReadOncePerProcess) {
    const auto fake = testing::installFakeFFmpeg();
    EXPECT_EQ(FFmpegConverter::executableDirectory(), fake);
    // The variable now names another folder, but the answer must not change: conversions running
    // at the same time would otherwise use different programs.
    ScopedEnv changed("KESTRUM_FFMPEG_DIR", dir_.path().string());
    EXPECT_EQ(FFmpegConverter::executableDirectory(), fake);
}

TEST_F(FFmpegConverterTest, TranscodeRowsCheckedWithFFprobe) {
    struct Case {
        std::string source;
        VideoFormat format;
        QualityLevel level;
        std::string outputName;
        std::string codec, pixelFormat;
        int width, height;
        // Without a value the result must have no audio stream at all. For transfer and tag below,
        // no value means only that the field is not checked.
        std::optional<std::string> audio;
        std::string formatName;
        std::optional<std::string> transfer;
        std::optional<std::string> tag;
    };
    // The HLG clip stays ten-bit HLG in AV1 and HEVC, and becomes eight-bit bt709 in VP9 and
    // H.264. The rotated clip comes out as 90x160 because its frames themselves are turned. The
    // 160x90 clips keep their size at every level, as nothing is scaled up.
    const std::vector<Case> cases{
        {"h264_aac.mp4", VideoFormat::webmVP9, QualityLevel::high, "h264_aac.webm", "vp9", "yuv420p", 160, 90,
         "opus", "matroska,webm", std::nullopt, std::nullopt},
        {"h264_aac.mp4", VideoFormat::movHEVC, QualityLevel::high, "h264_aac.mov", "hevc", "yuv420p", 160, 90, "aac",
         "mov,mp4,m4a,3gp,3g2,mj2", std::nullopt, "hvc1"},
        {"vp9_opus.webm", VideoFormat::movH264, QualityLevel::medium, "vp9_opus.mov", "h264", "yuv420p", 160, 90,
         "aac", "mov,mp4,m4a,3gp,3g2,mj2", std::nullopt, std::nullopt},
        {"vp9_opus.webm", VideoFormat::mp4AV1, QualityLevel::low, "vp9_opus.mp4", "av1", "yuv420p", 160, 90, "aac",
         "mov,mp4,m4a,3gp,3g2,mj2", std::nullopt, std::nullopt},
        {"hlg.mp4", VideoFormat::mp4AV1, QualityLevel::high, "hlg.mp4", "av1", "yuv420p10le", 160, 90, std::nullopt,
         "mov,mp4,m4a,3gp,3g2,mj2", "arib-std-b67", std::nullopt},
        {"hlg.mp4", VideoFormat::mp4HEVC, QualityLevel::medium, "hlg.mp4", "hevc", "yuv420p10le", 160, 90,
         std::nullopt, "mov,mp4,m4a,3gp,3g2,mj2", "arib-std-b67", "hvc1"},
        {"hlg.mp4", VideoFormat::webmVP9, QualityLevel::high, "hlg.webm", "vp9", "yuv420p", 160, 90, std::nullopt,
         "matroska,webm", "bt709", std::nullopt},
        {"hlg.mp4", VideoFormat::mp4H264, QualityLevel::high, "hlg.mp4", "h264", "yuv420p", 160, 90, std::nullopt,
         "mov,mp4,m4a,3gp,3g2,mj2", "bt709", std::nullopt},
        {"rotated.mp4", VideoFormat::mp4H264, QualityLevel::low, "rotated.mp4", "h264", "yuv420p", 90, 160,
         std::nullopt, "mov,mp4,m4a,3gp,3g2,mj2", std::nullopt, std::nullopt},
        {"large.mp4", VideoFormat::webmVP9, QualityLevel::low, "large.webm", "vp9", "yuv420p", 852, 480, std::nullopt,
         "matroska,webm", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source + " to " + std::string(rawValue(c.format)));
        const auto input = source(c.source);
        // Guards the fixtures: if the turned clip lost its rotation, its row would no longer test
        // anything.
        ASSERT_EQ(FFmpegConverter::probe(input, {})->rotation != 0, c.source == "rotated.mp4");
        const auto converted = convert(itemFor(input), c.format, c.level, false);
        ASSERT_TRUE(converted);
        EXPECT_EQ(converted->name, c.outputName);
        EXPECT_EQ(converted->fileURL.filename(), c.outputName);
        EXPECT_EQ(converted->fileURL.parent_path().parent_path(), base_);
        EXPECT_TRUE(converted->fileURL.parent_path().filename().string().starts_with("converted-"));
        EXPECT_EQ(converted->size, fileSize(converted->fileURL));
        EXPECT_FALSE(converted->sourceURL);

        const auto report = testing::probeReport(converted->fileURL);
        const json* video = streamOfType(report, "video");
        ASSERT_NE(video, nullptr);
        // Also proves that no cover or second picture stream was carried along.
        EXPECT_EQ(countOfType(report, "video"), 1);
        EXPECT_EQ(video->value("codec_name", ""), c.codec);
        EXPECT_EQ(video->value("pix_fmt", ""), c.pixelFormat);
        EXPECT_EQ(video->value("width", 0), c.width);
        EXPECT_EQ(video->value("height", 0), c.height);
        // The turn is already in the pixels, so no rotation may remain in the metadata, or players
        // would turn the picture a second time. The size passed to parse does not matter here, as
        // only the rotation is read.
        EXPECT_FALSE(video->contains("side_data_list") && FFmpegProbe::parse(report.dump(), 0)->rotation != 0);
        const json* audio = streamOfType(report, "audio");
        EXPECT_EQ(audio ? std::optional(audio->value("codec_name", "")) : std::nullopt, c.audio);
        if (audio) {
            // The report gives the rate as text, hence the string comparison.
            EXPECT_EQ(audio->value("sample_rate", ""), "48000");
        }
        // ffprobe gives MP4 and QuickTime the same list of names, so this tells WebM from the
        // other two; the output name checked above tells those two apart.
        EXPECT_EQ(report["format"].value("format_name", ""), c.formatName);
        if (c.transfer) {
            EXPECT_EQ(video->value("color_transfer", ""), *c.transfer);
        }
        if (c.tag) {
            EXPECT_EQ(video->value("codec_tag_string", ""), *c.tag);
        }
        // The sources last 0.3 to 0.5 seconds, so this catches an empty or badly cut result while
        // allowing for rounding to whole frames.
        EXPECT_GT(std::stod(report["format"].value("duration", "0")), 0.2);
    }
}

TEST_F(FFmpegConverterTest, RemuxRowsCopyTheVideo) {
    struct Case {
        std::string source;
        VideoFormat format;
        bool removeLocation;
        std::string outputName, codec, audio, formatName;
        std::optional<std::string> tag;
    };
    // All three use the original level, the one that permits copying. The first two are rewritten
    // only to remove the location, the third to change its container.
    const std::vector<Case> cases{
        {"vp9_opus.webm", VideoFormat::original, true, "vp9_opus.webm", "vp9", "opus", "matroska,webm", std::nullopt},
        {"located.mkv", VideoFormat::original, true, "located.mp4", "h264", "aac", "mov,mp4,m4a,3gp,3g2,mj2",
         std::nullopt},
        {"hevc_vorbis.mkv", VideoFormat::movHEVC, false, "hevc_vorbis.mov", "hevc", "aac", "mov,mp4,m4a,3gp,3g2,mj2",
         "hvc1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const auto input = source(c.source);
        const auto converted = convert(itemFor(input), c.format, QualityLevel::original, c.removeLocation);
        ASSERT_TRUE(converted);
        EXPECT_EQ(converted->name, c.outputName);
        const auto before = testing::probeReport(input);
        const auto after = testing::probeReport(converted->fileURL);
        const json* video = streamOfType(after, "video");
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(video->value("codec_name", ""), c.codec);
        // The codec name alone would also match after a fresh encode. An unchanged profile is a
        // further sign that the stream was copied.
        EXPECT_EQ(video->value("profile", ""), streamOfType(before, "video")->value("profile", ""));
        EXPECT_EQ(streamOfType(after, "audio")->value("codec_name", ""), c.audio);
        EXPECT_EQ(after["format"].value("format_name", ""), c.formatName);
        if (c.tag) {
            EXPECT_EQ(video->value("codec_tag_string", ""), *c.tag);
        }
        if (c.removeLocation) {
            // Without a location in the source, finding none in the result would prove nothing.
            EXPECT_TRUE(hasLocationTag(before));
            EXPECT_FALSE(hasLocationTag(after));
        }
    }
}

// The upload queue hands the programs paths that name open files and folders of
// this process (its staged copy and its job's work folder, held open so that no
// link put in their place is followed): the child programs read and write through them.
TEST_F(FFmpegConverterTest, ThePathsOfOpenFilesReachTheChildPrograms) {
    const auto input = source("vp9_opus.webm");
    std::filesystem::create_directories(base_);
    // O_CLOEXEC closes both descriptors in a child when it starts its program, so the paths have
    // to lead to this process's descriptors and not to the child's own. Both have to stay open
    // until convert returns.
    const FileDescriptor file(::open(input.c_str(), O_RDONLY | O_CLOEXEC));
    const FileDescriptor folder(::open(base_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(file.isOpen() && folder.isOpen());
    VideoOptions options;
    options.format = VideoFormat::original;
    options.level = QualityLevel::original;
    UploadItem item = itemFor(input);
    // Set after itemFor has taken the name and size from the real path. The result is named after
    // item.name, because the last part of a descriptor path is no file name.
    item.fileURL = descriptorPath(file.get());
    const auto converted = FFmpegConverter::convert(item, options, true, descriptorPath(folder.get()), nullptr, {});
    ASSERT_TRUE(converted);
    EXPECT_EQ(converted->name, "vp9_opus.webm");
    EXPECT_GT(converted->size, 0);
    EXPECT_EQ(entriesInBase(), 1u);  // the output folder, in the real folder
    EXPECT_FALSE(hasLocationTag(testing::probeReport(converted->fileURL)));
}

TEST_F(FFmpegConverterTest, NothingToDoLeavesTheOriginal) {
    const auto log = dir_ / "calls.log";
    ScopedEnv logged("KESTRUM_FAKE_LOG", log.string());
    // Original format and level without location removal: not even probed.
    EXPECT_FALSE(convert(itemFor(dir_ / "never-read.mkv"), VideoFormat::original, QualityLevel::original, false));
    // An empty log shows that the settings alone decided, which is also why the file named above
    // need not exist.
    EXPECT_EQ(fakeLog(log), "");
    // Same codec and container already.
    EXPECT_FALSE(convert(itemFor(source("hevc_vorbis.mkv")), VideoFormat::mp4HEVC, QualityLevel::original, false));
    // Here the codec has to be known first, so the probe runs. The empty base_ below shows that no
    // output folder was made for it.
    EXPECT_THAT(fakeLog(log), ::testing::StartsWith("ffprobe "));
    EXPECT_EQ(entriesInBase(), 0u);
}

TEST_F(FFmpegConverterTest, ProbeHandsOverTheFileOnlyAsALocalFileURL) {
    const auto log = dir_ / "calls.log";
    ScopedEnv logged("KESTRUM_FAKE_LOG", log.string());
    const auto input = source("h264_aac.mp4");
    const auto probe = FFmpegConverter::probe(input, {});
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->width, 160);
    EXPECT_TRUE(probe->hasAudio);
    // The whole log is compared, so it also proves that ffprobe was started just once. Both
    // whitelists stand before -i and the path carries the file: prefix, as in the ffmpeg command
    // line.
    EXPECT_EQ(fakeLog(log),
              "ffprobe -v error -print_format json -show_format -show_streams -protocol_whitelist file "
              "-format_whitelist mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,mpegts,mpeg,mpegvideo,flv,asf,ogg,mxf,ivf,"
              "dv,obu -i file:" + input.string() + "\n");
}

TEST_F(FFmpegConverterTest, LocationIsRemovedOnlyWhenAsked) {
    const auto input = source("located.mkv");
    // The run without removal is the control: it shows that the tag survives a transcode to
    // QuickTime by itself, so its absence in the other run is the converter's work.
    for (const bool remove : {false, true}) {
        const auto converted = convert(itemFor(input), VideoFormat::movH264, QualityLevel::low, remove);
        ASSERT_TRUE(converted);
        EXPECT_EQ(hasLocationTag(testing::probeReport(converted->fileURL)), !remove);
    }
}

TEST_F(FFmpegConverterTest, TheCoverPictureIsNeverTheVideo) {
    const auto input = source("covered.mkv");
    // Makes sure that the source really offers a wrong choice.
    ASSERT_EQ(countOfType(testing::probeReport(input), "video"), 2);
    const auto converted = convert(itemFor(input), VideoFormat::webmVP9, QualityLevel::high, false);
    ASSERT_TRUE(converted);
    const auto report = testing::probeReport(converted->fileURL);
    EXPECT_EQ(countOfType(report, "video"), 1);
    // The clip is 160 wide and the cover 64, so the width tells which of them was encoded.
    EXPECT_EQ(streamOfType(report, "video")->value("width", 0), 160);
}

TEST_F(FFmpegConverterTest, NamesThatLookLikeOptionsOrURLsStayFileNames) {
    // Starts with a dash and contains what looks like a protocol. The name carries over into the
    // output path, so both ends of the command line have to treat it as a plain file.
    const auto odd = dir_ / "-y http:x.mkv";
    std::filesystem::copy_file(source("located.mkv"), odd);
    const auto converted = convert(itemFor(odd), VideoFormat::original, QualityLevel::original, true);
    ASSERT_TRUE(converted);
    EXPECT_EQ(converted->name, "-y http:x.mp4");
    EXPECT_EQ(streamOfType(testing::probeReport(converted->fileURL), "video")->value("codec_name", ""), "h264");
}

TEST_F(FFmpegConverterTest, VideoBitRateIsHeldNearTheTarget) {
    // Detailed moving content, so that the encoders' rate control has work to do.
    const auto input = clip("detailed.mp4", {"-f", "lavfi", "-i", "mandelbrot=s=320x180:r=25", "-t", "2", "-c:v",
                                             "libx264", "-qp", "5"});
    struct Case {
        VideoFormat format;
        double mbps;
    };
    // The custom level is the one that takes a rate in Mbit/s, and the original resolution keeps
    // scaling out of the measurement.
    for (const auto& c : {Case{VideoFormat::mp4H264, 0.4}, Case{VideoFormat::webmVP9, 0.6}}) {
        const auto converted = convert(itemFor(input), c.format, QualityLevel::custom, false, nullptr,
                                       VideoResolution::original, c.mbps);
        ASSERT_TRUE(converted);
        const auto probe = FFmpegProbe::parse(testing::probeReport(converted->fileURL).dump(), converted->size);
        ASSERT_TRUE(probe);
        // The tolerance is 30 percent: 0.4 Mbit/s may come out between 280000 and 520000, and 0.6
        // Mbit/s between 420000 and 780000. Rate control needs time to settle, and the clip lasts
        // only two seconds.
        EXPECT_NEAR(probe->bitRate, c.mbps * 1e6, c.mbps * 1e6 * 0.3) << rawValue(c.format);
    }
}

TEST_F(FFmpegConverterTest, ProgressRisesToOne) {
    std::vector<double> fractions;
    ASSERT_TRUE(convert(itemFor(source("h264_aac.mp4")), VideoFormat::webmVP9, QualityLevel::high, false, &fractions));
    ASSERT_FALSE(fractions.empty());
    // Equal neighbours are allowed; only a step backwards fails.
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_GE(fractions.front(), 0.0);
    // Progress lines are capped at 0.99, so the final 1.0 has to be added by the converter itself.
    EXPECT_EQ(fractions.back(), 1.0);

    // Lines from the program itself: out_time_us and out_time_ms both count, the
    // clock time does not.
    ScopedEnv mode("KESTRUM_FAKE_MODE", "progress");
    fractions.clear();
    ASSERT_TRUE(convert(itemFor(source("h264_aac.mp4")), VideoFormat::webmVP9, QualityLevel::high, false, &fractions));
    // Has to be an ASSERT, since the lines below index into the vector.
    ASSERT_GE(fractions.size(), 3u);
    EXPECT_EQ(fractions[0], 0.5);
    EXPECT_EQ(fractions[1], 0.99);
    EXPECT_EQ(fractions.back(), 1.0);
}

TEST_F(FFmpegConverterTest, FailuresRemoveTheOutputFolderAndSayWhy) {
    // If ffmpeg wrote several lines, the last one gives the reason; if it wrote none, the exit
    // code does, and for a child ended by a signal that is the signal's number. An exit code of 0
    // is not enough either: the written file is probed, and one that cannot be read counts as a
    // failure.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"fail-two-lines", "Video conversion failed: second problem"},
        {"fail-silent", "Video conversion failed: ffmpeg exited with code 1"},
        {"signal", "Video conversion failed: ffmpeg exited with code 9"},
        {"succeed-empty", "Video conversion failed: the written file can't be read"},
        {"flood", "Video conversion failed: the real reason"},
    };
    const auto input = source("h264_aac.mp4");
    for (const auto& [mode, text] : cases) {
        ScopedEnv fake("KESTRUM_FAKE_MODE", mode);
        expectFailure([&] { convert(itemFor(input), VideoFormat::webmVP9, QualityLevel::high, false); },
                      FFmpegErrorCode::failed, text);
        // Checked after every mode, so that a folder left behind is blamed on the failure that
        // caused it.
        EXPECT_EQ(entriesInBase(), 0u) << mode;
    }
}

TEST_F(FFmpegConverterTest, CancellingEndsFFmpegAndLeavesNothing) {
    ScopedEnv fake("KESTRUM_FAKE_MODE", "hang");
    std::stop_source stop;
    VideoOptions options;
    options.format = VideoFormat::webmVP9;
    // The stop is requested from the progress callback, so ffmpeg is certainly running when it
    // arrives and the test needs no waiting time.
    EXPECT_THROW(FFmpegConverter::convert(itemFor(source("h264_aac.mp4")), options, false, base_,
                                          [&](double) { stop.request_stop(); }, stop.get_token()),
                 CancelledError);
    EXPECT_EQ(entriesInBase(), 0u);
}

// Checking the written file is part of the conversion: cancelling it removes the result too.
TEST_F(FFmpegConverterTest, CancellingWhileTheResultIsCheckedLeavesNothing) {
    ScopedEnv fake("KESTRUM_FAKE_MODE", "hang-on-output");
    // The fake creates this file once it is at work on the output, which is the signal the
    // cancelling thread waits for.
    const auto mark = dir_ / "checking";
    ScopedEnv marked("KESTRUM_FAKE_MARK", mark.string());
    std::stop_source stop;
    // The thread watches its own token as well. If convert ended without the mark ever appearing,
    // the destructor's join would otherwise wait for good. It is declared after the mark and the
    // stop source because it uses both until it is joined.
    std::jthread canceller([&](std::stop_token ended) {
        while (!ended.stop_requested() && !std::filesystem::exists(mark))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stop.request_stop();
    });
    VideoOptions options;
    options.format = VideoFormat::webmVP9;
    options.level = QualityLevel::low;
    EXPECT_THROW(FFmpegConverter::convert(itemFor(source("h264_aac.mp4")), options, false, base_, nullptr,
                                          stop.get_token()),
                 CancelledError);
    // Proves that the stop came during the check and not earlier, while ffmpeg was still encoding.
    EXPECT_TRUE(std::filesystem::exists(mark));
    EXPECT_EQ(entriesInBase(), 0u);
}

TEST_F(FFmpegConverterTest, AChildThatIgnoresTerminationIsKilled) {
    // This fake does not end on the polite request, so convert can return only if it goes on to
    // kill the child.
    ScopedEnv fake("KESTRUM_FAKE_MODE", "stubborn");
    std::stop_source stop;
    VideoOptions options;
    options.format = VideoFormat::webmVP9;
    EXPECT_THROW(FFmpegConverter::convert(itemFor(source("h264_aac.mp4")), options, false, base_,
                                          [&](double) { stop.request_stop(); }, stop.get_token()),
                 CancelledError);
    errno = 0;
    // With -1 waitpid asks about any child of this process. A result of -1 with ECHILD means that
    // none exists, neither running nor ended and uncollected; a zombie would return its process id
    // and a running child 0.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(FFmpegConverterTest, ManyConversionsAtOnceLeaveNoDescriptorOrZombie) {
    const auto input = source("h264_aac.mp4");
    // Opening /proc/self/fd takes a descriptor itself, but it does so in both counts and cancels
    // out.
    const auto countDescriptors = [] { return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}); };
    const auto before = countDescriptors();
    std::atomic<int> converted{0}, cancelled{0};
    {
        // Declared before the threads, so that the threads, destroyed first and joined then, never
        // outlive the stop sources. The inner block ends with that join, and the checks below need
        // it.
        std::vector<std::stop_source> stops(4);
        std::vector<std::jthread> threads;
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back([&, i] {
                VideoOptions options;
                options.format = i % 2 == 0 ? VideoFormat::webmVP9 : VideoFormat::mp4H264;
                options.level = QualityLevel::low;
                try {
                    // The first four conversions can be stopped. The others get an empty token,
                    // which never reports a stop, so they have to finish beside the cancelled
                    // ones.
                    const auto token = i < 4 ? stops[i].get_token() : std::stop_token();
                    if (FFmpegConverter::convert(itemFor(input), options, false, base_, nullptr, token)) ++converted;
                } catch (const CancelledError&) {
                    ++cancelled;
                }
            });
        }
        // Requested at once, so a stop may reach a conversion before it starts, halfway through or
        // after its end.
        for (auto& stop : stops) stop.request_stop();
    }
    // Every thread has to end in one of the two ways; a conversion that returned no result would
    // be counted in neither.
    EXPECT_EQ(converted + cancelled, 8);
    // At least four and not exactly four, because a conversion may finish before its stop arrives.
    EXPECT_GE(converted, 4);
    EXPECT_EQ(countDescriptors(), before);
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(FFmpegConverterTest, InputsWithoutAUsableVideo) {
    const auto log = dir_ / "calls.log";
    const auto audioOnly = clip("voice.m4a", tinyAudio + Strings{"-c:a", "aac"});
    // A playlist that would pull in another local file.
    const auto secret = clip("secret.ts", tinyVideo + Strings{"-c:v", "libx264"});
    const auto playlist = dir_ / "playlist.mp4";
    // Named .mp4, but ffprobe goes by the content and would recognise a playlist. The whitelist
    // has to refuse it, so that the clip it names is never opened.
    testing::writeFile(playlist, "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + secret.string() +
                                     "\n#EXT-X-ENDLIST\n");
    const auto fifo = dir_ / "pipe.mkv";
    // Opening a pipe for reading blocks until someone writes to it, so a program given this one
    // would hang. It has to be turned away by its file type.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    for (const auto& input : {audioOnly, playlist, fifo}) {
        expectFailure([&] { convert(itemFor(input), VideoFormat::webmVP9, QualityLevel::high, false); },
                      FFmpegErrorCode::noVideoTrack, "The file has no video track.");
    }
    // Logging starts after the loop, so the log speaks only of the pipe probed next.
    ScopedEnv logged("KESTRUM_FAKE_LOG", log.string());
    EXPECT_FALSE(FFmpegConverter::probe(fifo, {}));
    EXPECT_EQ(fakeLog(log), "");  // never handed over
    EXPECT_EQ(entriesInBase(), 0u);
}

TEST_F(FFmpegConverterTest, AnUnknownFrameSizeFailsBeforeAnyFolderIsMade) {
    const auto report = dir_ / "report.json";
    // The fake reports this text in place of the real probe, because a clip with a frame size of 0
    // cannot be made with an encoder. The codec and duration are valid, so only the size can cause
    // the failure.
    testing::writeFile(report, R"({"streams": [{"index": 0, "codec_type": "video", "codec_name": "vp9",
                                   "width": 0, "height": 0}], "format": {"duration": "1"}})");
    ScopedEnv mode("KESTRUM_FAKE_MODE", "report");
    ScopedEnv file("KESTRUM_FAKE_REPORT", report.string());
    expectFailure([&] { convert(itemFor(source("h264_aac.mp4")), VideoFormat::mp4H264, QualityLevel::high, false); },
                  FFmpegErrorCode::failed, "Video conversion failed: the video's frame size is unknown.");
    EXPECT_EQ(entriesInBase(), 0u);
}

TEST_F(FFmpegConverterTest, AProgramsFolderWithoutTheProgramsFailsAtLaunch) {
    const auto folder = testing::installFakeFFmpeg();
    // Made while the programs are still in place, so that the only failure left is the launch
    // inside convert.
    const auto input = source("h264_aac.mp4");
    // Moving ffprobe is enough, since a conversion probes its input before it starts ffmpeg.
    std::filesystem::rename(folder / "ffprobe", folder / "ffprobe.away");
    // Puts the program back on every way out, including an unexpected exception. The folder is
    // shared by the whole process, so later tests would fail without it.
    struct Restore {
        std::filesystem::path folder;
        ~Restore() { std::filesystem::rename(folder / "ffprobe.away", folder / "ffprobe"); }
    } restore{folder};
    try {
        convert(itemFor(input), VideoFormat::webmVP9, QualityLevel::high, false);
        ADD_FAILURE();
    } catch (const std::system_error& error) {
        // A program that cannot be started surfaces as the system's own error and not as an
        // FFmpegError, which is kept for programs that ran and for unusable input.
        EXPECT_EQ(error.code().value(), ENOENT);
    }
}

}  // namespace
}  // namespace kestrum
