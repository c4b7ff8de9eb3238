/*
 * Checks how large a set of files is expected to be after conversion, from single formulas up to
 * whole lists. Video sizes are computed from duration and bit rates, read either in process or
 * from an FFprobe result. Photo sizes are scaled up from a few sample conversions, which a fake
 * converter with a table of sizes provides. Most tests use invented items and numbers; two run
 * real media through both the estimate and a reference and require the same result.
 */
#include "share/converted_size_estimate.h"

#include <cmath>
#include <limits>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "conversion/ffmpeg_converter.h"
#include "conversion/image_converter.h"
#include "support/ffmpeg_fixtures.h"
#include "support/temp_dir.h"

namespace kestrum {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Without a file, the path points below /nonexistent, so such an item suits only estimates that
// need no readable content. The path is built from made.name because name has already been moved
// from.
UploadItem item(std::string name, std::int64_t size, fs::path file = {}) {
    UploadItem made;
    made.id = Uuid::make();
    made.name = std::move(name);
    made.size = size;
    made.fileURL = file.empty() ? fs::path("/nonexistent") / made.name : std::move(file);
    return made;
}

std::vector<std::size_t> sampledIndices(std::size_t n, int count) {
    std::vector<UploadItem> items;
    for (std::size_t i = 0; i < n; ++i) items.push_back(item(std::to_string(i) + ".jpg", 1));
    std::vector<std::size_t> indices;
    // The names are "0.jpg", "1.jpg" and so on, and stoul stops at the dot, which turns each
    // sample back into its position.
    for (const UploadItem& sample : evenlySpacedSamples(items, count)) indices.push_back(std::stoul(sample.name));
    return indices;
}

TEST(ConvertedSizeEstimate, SamplesAreSpreadEvenly) {
    struct Case {
        std::size_t n;
        int count;
        std::vector<std::size_t> expected;
    };
    // The results fit i × (n − 1) / (count − 1), rounded down: for 10 files and 3 samples the
    // middle one is 9 / 2 = 4, between the first and the last. With fewer files than samples each
    // file is taken once, and a count of 1 takes the first.
    const Case cases[] = {
        {4, 3, {0, 1, 3}}, {5, 3, {0, 2, 4}}, {10, 3, {0, 4, 9}}, {3, 3, {0, 1, 2}}, {2, 3, {0, 1}},
        {0, 3, {}},        {5, 0, {}},        {5, 1, {0}},        {5, 2, {0, 4}},
    };
    for (const auto& c : cases) EXPECT_EQ(sampledIndices(c.n, c.count), c.expected) << c.n << " " << c.count;
}

TEST(ConvertedSizeEstimate, VideoSizeFromRates) {
    struct Case {
        double seconds;
        std::int64_t video;
        std::int64_t audio;
        std::optional<std::int64_t> expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // Zero, negative and NaN durations give a size of 0. An infinite result or one too large for
    // 64 bits gives nullopt, so a caller can tell "no size" from "empty".
    const Case cases[] = {
        {10, 5'000'000, 128'000, 6'538'200},  // 10 × 5,128,000 / 8 × 1.02
        {0.5, 1'000'000, 0, 63'750},
        {0, 5'000'000, 128'000, 0},
        {-3, 5'000'000, 0, 0},
        {nan, 5'000'000, 0, 0},
        // Not a size: the caller keeps the file's own.
        {infinity, 5'000'000, 0, std::nullopt},
        {1e15, std::numeric_limits<std::int64_t>::max(), 0, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(videoSizeFromRates(c.seconds, c.video, c.audio), c.expected) << c.seconds;
}

// Builds what an inspection of a file would return, with the video as stream 0 and sound as stream
// 1, or -1 for none. A data rate of 0 sets no bound on the target's rate in the cases below.
MediaDescription described(int width, int height, std::string codecTag, double seconds, float dataRate,
                           bool audio) {
    MediaDescription description;
    description.videoStream = 0;
    description.audioStream = audio ? 1 : -1;
    description.width = width;
    description.height = height;
    description.codecTag = std::move(codecTag);
    description.duration = seconds;
    description.estimatedDataRate = dataRate;
    return description;
}

TEST(ConvertedSizeEstimate, VideosReadInProcess) {
    // An odd size that no formula here yields, so a result of 77,777 shows that the estimate fell
    // back to the file's own size.
    const UploadItem video = item("clip.mp4", 77'777);
    const auto hd = described(1920, 1080, "avc1", 10, 0, true);
    struct Case {
        std::string what;
        VideoOptions options;
        std::optional<MediaDescription> description;
        std::int64_t expected;
    };
    // Dereferences the optional unchecked, so pass only finite values whose size fits.
    const auto at = [](double seconds, std::int64_t video, std::int64_t audio) {
        return *videoSizeFromRates(seconds, video, audio);
    };
    VideoOptions medium{VideoFormat::mp4H264, QualityLevel::medium};
    // The expected values spell out the lines, codec and audio rate the estimate must pick: medium
    // means at most 720 lines, low 480, counted on the shorter side. Where the source runs at
    // 1,000,000 bits per second, the target is held to 1,100,000, which over 10 seconds gives
    // 1,402,500 bytes. A known duration of 0 gives 0, while a missing description gives the file's
    // own size.
    const Case cases[] = {
        {"nothing asked", {}, hd, 77'777},
        {"same codec, original level", {VideoFormat::mp4H264, QualityLevel::original}, hd, 77'777},
        {"medium: 720 lines of H.264 and AAC", medium, hd, at(10, medium.bitrate(720, VideoCodec::h264, 0), 128'000)},
        {"without sound", medium, described(1920, 1080, "avc1", 10, 0, false),
         at(10, medium.bitrate(720, VideoCodec::h264, 0), 0)},
        {"never above the source's lines", {VideoFormat::mp4H264, QualityLevel::high},
         described(640, 360, "avc1", 4, 0, false),
         at(4, VideoOptions{VideoFormat::mp4H264, QualityLevel::high}.bitrate(360, VideoCodec::h264, 0), 0)},
        {"a portrait video's short side", medium, described(1080, 1920, "avc1", 10, 0, false),
         at(10, medium.bitrate(720, VideoCodec::h264, 0), 0)},
        {"the source's rate bounds the target's", medium, described(1920, 1080, "avc1", 10, 1'000'000, false),
         at(10, 1'100'000, 0)},
        {"an MP4 turned into AV1", {VideoFormat::mp4AV1, QualityLevel::low}, hd,
         at(10, VideoOptions{VideoFormat::mp4AV1, QualityLevel::low}.bitrate(480, VideoCodec::av1, 0), 96'000)},
        {"a WebM target takes its audio rates", {VideoFormat::webmVP9, QualityLevel::low}, hd,
         at(10, VideoOptions{VideoFormat::webmVP9, QualityLevel::low}.bitrate(480, VideoCodec::vp9, 0), 64'000)},
        {"original format, unknown codec, other level: H.264", {VideoFormat::original, QualityLevel::medium},
         described(1920, 1080, "mp4v", 10, 0, false), at(10, medium.bitrate(720, VideoCodec::h264, 0), 0)},
        {"original level, unknown codec: converted", {VideoFormat::mp4H264, QualityLevel::original},
         described(1920, 1080, "mp4v", 2, 0, false),
         at(2, VideoOptions{VideoFormat::mp4H264, QualityLevel::original}.bitrate(1080, VideoCodec::h264, 0), 0)},
        {"a duration of 0", medium, described(1920, 1080, "avc1", 0, 0, true), 0},
        {"no video track", medium, MediaDescription{}, 77'777},
        {"unreadable", medium, std::nullopt, 77'777},
    };
    for (const auto& c : cases) EXPECT_EQ(estimatedVideoSize(video, c.options, c.description), c.expected) << c.what;
}

TEST(ConvertedSizeEstimate, VideosProbedWithFFprobe) {
    const UploadItem webm = item("clip.webm", 55'555);
    FFmpegProbe probe;
    probe.duration = 8;
    probe.width = 1280;
    probe.height = 720;
    probe.codecName = "vp9";
    probe.bitRate = 3'000'000;
    probe.hasAudio = true;
    const VideoOptions toH264{VideoFormat::mp4H264, QualityLevel::high};
    const VideoOptions keepVP9{VideoFormat::original, QualityLevel::original};
    const VideoOptions webmLow{VideoFormat::webmVP9, QualityLevel::low};
    const VideoOptions webmOriginal{VideoFormat::webmVP9, QualityLevel::original};
    // VP9 in WebM at the original level already is what both options ask for, so nothing is
    // encoded again and the size stays.
    EXPECT_EQ(estimatedFFmpegVideoSize(webm, keepVP9, probe), 55'555);
    EXPECT_EQ(estimatedFFmpegVideoSize(webm, webmOriginal, probe), 55'555);
    // The probe's 3,000,000 is handed to bitrate() as the source's rate. High keeps the 720 lines
    // here, while low below goes down to 480.
    EXPECT_EQ(estimatedFFmpegVideoSize(webm, toH264, probe),
              *videoSizeFromRates(8, toH264.bitrate(720, VideoCodec::h264, 3'000'000), 192'000));
    EXPECT_EQ(estimatedFFmpegVideoSize(webm, webmLow, probe),
              *videoSizeFromRates(8, webmLow.bitrate(480, VideoCodec::vp9, 3'000'000), 64'000));
    // Without a probe result the file counts at its own size.
    EXPECT_EQ(estimatedFFmpegVideoSize(webm, toH264, std::nullopt), 55'555);
}

TEST(ConvertedSizeEstimate, RealVideosOnBothRoutes) {
    TempDir dir;
    const std::vector<std::string> source{"-f", "lavfi", "-i", "testsrc2=s=320x180:r=10:d=1",
                                          "-f", "lavfi", "-i", "sine=d=1"};
    // Both clips share the generated inputs; only the codec options, which must follow the inputs,
    // differ.
    auto mp4Arguments = source;
    mp4Arguments.insert(mp4Arguments.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"});
    testing::makeClip(dir / "clip.mp4", mp4Arguments);
    auto webmArguments = source;
    webmArguments.insert(webmArguments.end(), {"-c:v", "libvpx-vp9", "-c:a", "libopus"});
    testing::makeClip(dir / "clip.webm", webmArguments);
    const auto file = [&](const std::string& name) {
        return item(name, static_cast<std::int64_t>(fs::file_size(dir / name)), dir / name);
    };
    const VideoOptions options{VideoFormat::mp4HEVC, QualityLevel::low};

    const UploadItem mp4 = file("clip.mp4");
    // This overload reads the file itself. It has to agree with the estimate made from a
    // description inspected separately, which shows that the MP4 takes the in-process route.
    const std::int64_t inProcess = estimatedVideoSize(mp4, options, std::stop_token{});
    EXPECT_EQ(inProcess, estimatedVideoSize(mp4, options, MediaDescription::inspect(mp4.fileURL)));
    EXPECT_GT(inProcess, 0);

    const UploadItem webm = file("clip.webm");
    // The WebM must match the FFprobe estimate instead. That it differs from the file's own size
    // rules out that both sides merely fell back.
    const std::int64_t probed = estimatedVideoSize(webm, options, std::stop_token{});
    EXPECT_EQ(probed, estimatedFFmpegVideoSize(webm, options, FFmpegConverter::probe(webm.fileURL, {})));
    EXPECT_GT(probed, 0);
    EXPECT_NE(probed, webm.size);

    // A file that is not a video counts at its own size.
    testing::writeFile(dir / "fake.mov", "not a movie");
    // 11 is the length of "not a movie".
    EXPECT_EQ(estimatedVideoSize(file("fake.mov"), options, std::stop_token{}), 11);
}

// Stands in for the photo converter: writes a file of the size the table gives
// into its own "converted-" folder, as the converter does.
struct FakePhotoConverter {
    std::map<std::string, std::optional<std::int64_t>> sizes;  // none: nothing to convert; -1: throws
    std::vector<std::string> converted;
    std::vector<fs::path> folders;

    PhotoSampleConverter function() {
        return [this](const UploadItem& photo, const ImageOptions&, const fs::path& base) -> std::optional<UploadItem> {
            // Recorded before anything can throw, so the list also shows samples that failed or
            // were not in the table.
            converted.push_back(photo.name);
            const auto size = sizes.at(photo.name);
            if (!size) return std::nullopt;
            if (*size < 0) throw std::runtime_error("unreadable");
            const fs::path folder = base / ("converted-" + Uuid::make().text());
            fs::create_directories(folder);
            folders.push_back(folder);
            // The item claims the table's size while the file holds a single byte. An estimate
            // that measured the file instead of using the item's size would come out wrong.
            UploadItem output = item(photo.name + ".webp", *size, folder / (photo.name + ".webp"));
            testing::writeFile(output.fileURL, "x");
            return output;
        };
    }
};

ConversionSettings photosTo(ImageFormat format) {
    ConversionSettings settings;
    settings.image = {format, QualityLevel::medium, 2048, 0.85};
    return settings;
}

TEST(ConvertedSizeEstimate, PhotosScaleByTheirSamples) {
    TempDir dir;
    FakePhotoConverter fake;
    std::vector<UploadItem> items;
    for (int i = 0; i < 10; ++i) items.push_back(item("p" + std::to_string(i) + ".jpg", 1'000'000));
    fake.sizes = {{"p0.jpg", 400'000}, {"p4.jpg", 500'000}, {"p9.jpg", 600'000}};
    items.push_back(item("notes.txt", 1'234));
    items.push_back(item("README", 66));  // no extension: another file
    const auto estimate = estimateConvertedSize(items, photosTo(ImageFormat::webp), dir / "estimate", 3, {},
                                                fake.function());
    // The three samples shrink from 3,000,000 to 1,500,000 bytes in total, a ratio of one half, so
    // ten photos of 1,000,000 count as 5,000,000. The two other files are added at their own size.
    EXPECT_EQ(estimate, 5'000'000 + 1'234 + 66);
    EXPECT_EQ(fake.converted, (std::vector<std::string>{"p0.jpg", "p4.jpg", "p9.jpg"}));
    // Each sample's output is gone once it was measured.
    for (const auto& folder : fake.folders) EXPECT_FALSE(fs::exists(folder)) << folder;
}

TEST(ConvertedSizeEstimate, PhotoSamplesThatAreNotConverted) {
    TempDir dir;
    FakePhotoConverter fake;
    // One photo for each outcome: a smaller file, nothing to convert, and an exception. The last
    // two count at their original size.
    fake.sizes = {{"a.jpg", 300}, {"b.heic", std::nullopt}, {"c.png", -1}};
    const std::vector<UploadItem> items{item("a.jpg", 1'000), item("b.heic", 2'000), item("c.png", 3'000)};
    // Up to three photos are all converted: the sum of what each becomes, the
    // original's size where the converter keeps it or fails.
    EXPECT_EQ(estimateConvertedSize(items, photosTo(ImageFormat::jpeg), dir.path(), 3, {}, fake.function()),
              300 + 2'000 + 3'000);

    // Photos kept as they are: nothing is converted, location switch or not.
    fake.converted.clear();
    // With the image format left at its default, removing the location alone calls for no sample,
    // so the result is the plain sum of 6,000.
    ConversionSettings keep;
    keep.removeLocation = true;
    EXPECT_EQ(estimateConvertedSize(items, keep, dir.path(), 3, {}, fake.function()), 6'000);
    EXPECT_TRUE(fake.converted.empty());
}

TEST(ConvertedSizeEstimate, StopsAtItsNextCheck) {
    TempDir dir;
    FakePhotoConverter fake;
    fake.sizes = {{"a.jpg", 10}, {"b.jpg", 10}, {"c.jpg", 10}};
    std::stop_source stop;
    const auto converter = fake.function();
    // The first conversion runs to its end; the check before the second one stops.
    const PhotoSampleConverter stopping = [&](const UploadItem& photo, const ImageOptions& options,
                                              const fs::path& base) {
        auto result = converter(photo, options, base);
        // Requested only after the inner conversion returned, so a.jpg is complete when the
        // estimate next looks at the token. The result is then 0, not the sum so far.
        stop.request_stop();
        return result;
    };
    const std::vector<UploadItem> items{item("a.jpg", 100), item("b.jpg", 100), item("c.jpg", 100)};
    EXPECT_EQ(estimateConvertedSize(items, photosTo(ImageFormat::jpeg), dir.path(), 3, stop.get_token(), stopping), 0);
    EXPECT_EQ(fake.converted, (std::vector<std::string>{"a.jpg"}));

    std::stop_source stopped;
    stopped.request_stop();
    ConversionSettings videos;
    videos.video = {VideoFormat::mp4H264, QualityLevel::low};
    // The token is stopped before the call. The answer is 0 and not 100, so a stopped estimate
    // does not fall back to the file's own size.
    EXPECT_EQ(estimateConvertedSize({item("v.mp4", 100)}, videos, dir.path(), 3, stopped.get_token(), stopping), 0);
}

TEST(ConvertedSizeEstimate, ARealPhotoSample) {
    TempDir dir;
    testing::makeClip(dir / "photo.jpg", {"-f", "lavfi", "-i", "testsrc2=s=640x480", "-frames:v", "1"});
    const UploadItem photo = item("photo.jpg", static_cast<std::int64_t>(fs::file_size(dir / "photo.jpg")),
                                  dir / "photo.jpg");
    const ConversionSettings settings = photosTo(ImageFormat::webp);
    // Converts the same photo once directly as the reference. The estimate below names no
    // converter, so it uses its default one, and with a single photo there is nothing to scale:
    // both sizes must be equal.
    const auto converted = ImageConverter::convertSync(photo, settings.image, false, dir / "reference");
    ASSERT_TRUE(converted);
    EXPECT_EQ(estimateConvertedSize({photo}, settings, dir / "estimate", 3, {}), converted->size);
    // is_empty throws on a missing path, so the work directory itself has to remain while the
    // sample's folder inside it is gone.
    EXPECT_TRUE(fs::is_empty(dir / "estimate"));
}

}  // namespace
}  // namespace kestrum
