// The conversion step as the per-file pipeline sees it: which files need it, and
// what a converter's result, failure or cancellation becomes.
#include "conversion/conversion_step.h"

#include <gtest/gtest.h>

#include "base/cancelled_error.h"
#include "conversion/image_converter.h"
#include "support/image_fixtures.h"
#include "support/ffmpeg_fixtures.h"
#include "support/temp_dir.h"

namespace kestrum {
namespace {

using Kind = ConversionStep::Kind;

// Nothing creates the file under /tmp, so these items suit only tests that decide by name and
// settings or that use the fake converter, which never opens the file.
UploadItem itemNamed(const std::string& name) { return UploadItem{Uuid::make(), "/tmp/" + name, name, 10, {}}; }

// Answers each call from a function and records which converter was asked.
class FakeConverter final : public MediaConverter {
public:
    // Has to be set before the converter is used, because calling an empty std::function throws. A
    // photo call passes it an empty Progress, since convertPhoto has no progress parameter; an
    // answer that reports progress therefore belongs to video calls alone.
    std::function<std::optional<UploadItem>(const Progress&)> answer;
    // Mutable because the interface's convert methods are const, yet each call has to be recorded.
    mutable std::vector<std::string> calls;

    std::optional<UploadItem> convertPhoto(const UploadItem& item, const ImageOptions&, bool,
                                           const std::filesystem::path&, std::stop_token) const override {
        // Recorded before the answer runs, so that a call whose answer throws is still counted.
        calls.push_back("photo " + item.name);
        return answer({});
    }
    std::optional<UploadItem> convertVideo(const UploadItem& item, const VideoOptions&, bool,
                                           const std::filesystem::path&, const Progress& progress,
                                           std::stop_token) const override {
        calls.push_back("video " + item.name);
        return answer(progress);
    }
};

TEST(ConversionStep, NeededForPhotosAndVideosWhoseSettingsAskForIt) {
    const ConversionSettings original;
    ConversionSettings location;
    location.removeLocation = true;
    ConversionSettings heic;
    heic.image = ImageOptions{ImageFormat::heic, QualityLevel::original};
    ConversionSettings h264;
    h264.video = VideoOptions{VideoFormat::mp4H264, QualityLevel::medium};
    struct Case {
        const char* name;
        const ConversionSettings& settings;
        std::optional<Kind> kind;
    };
    // Extensions match in any letter case (photo.JPG, clip.MOV). Removing the location is reason
    // enough for either kind, while a format setting counts only for its own kind: the HEIC
    // setting leaves clip.mkv alone and the H.264 setting leaves photo.png alone. A name that is
    // neither photo nor video, or has no extension, yields no kind whatever the settings are.
    const Case cases[] = {
        {"photo.jpg", original, std::nullopt},
        {"photo.JPG", location, Kind::photo},
        {"photo.png", heic, Kind::photo},
        {"photo.png", h264, std::nullopt},
        {"clip.MOV", location, Kind::video},
        {"clip.mp4", h264, Kind::video},
        {"clip.mkv", heic, std::nullopt},
        {"notes.txt", location, std::nullopt},
        {"README", location, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ConversionStep::needed(itemNamed(c.name), c.settings), c.kind) << c.name;
}

TEST(ConversionStep, ResultsFailuresAndCancellations) {
    const auto item = itemNamed("Harbour.heic");
    const auto converted = itemNamed("Harbour.jpg");
    struct Case {
        std::string label;
        std::function<std::optional<UploadItem>()> answer;
        bool stopRequested;
        std::optional<UploadItem> result;
        // A cancellation sets this as well as cancelled, so code that tells the two apart has to
        // look at cancelled first. The note comes only with a failure that is not a cancellation.
        bool failed;
        bool cancelled;
        std::optional<std::string> note;
    };
    // The last row throws an ordinary error while a stop is requested. That still counts as a
    // cancellation, because a program killed by the stop reports a plain failure and the user
    // should not get a note about it.
    const Case cases[] = {
        {"converted", [&] { return converted; }, false, converted, false, false, std::nullopt},
        {"kept", [] { return std::nullopt; }, false, std::nullopt, false, false, std::nullopt},
        {"failed", []() -> std::optional<UploadItem> { throw ImageConverter::unreadable(); }, false, std::nullopt,
         true, false,
         "Harbour.heic couldn't be converted (" + ImageConverter::unreadable().description() +
             "), so the original was uploaded."},
        {"cancelled", []() -> std::optional<UploadItem> { throw CancelledError(); }, true, std::nullopt, true, true,
         std::nullopt},
        {"image converter's cancelled", []() -> std::optional<UploadItem> { throw ImageConverter::cancelled(); }, true,
         std::nullopt, true, true, std::nullopt},
        {"failed because stopped", []() -> std::optional<UploadItem> { throw std::runtime_error("killed"); }, true,
         std::nullopt, true, true, std::nullopt},
    };
    for (const auto& c : cases) {
        for (const Kind kind : {Kind::photo, Kind::video}) {
            FakeConverter fake;
            fake.answer = [&](const MediaConverter::Progress&) { return c.answer(); };
            std::stop_source stop;
            // The stop is requested before the run starts, yet the check on the calls below still
            // expects one call: the step leaves it to the converter to notice the stop.
            if (c.stopRequested) stop.request_stop();
            const auto outcome = ConversionStep::run(fake, kind, item, {}, "/work", {}, stop.get_token());
            EXPECT_EQ(outcome.converted, c.result) << c.label;
            EXPECT_EQ(outcome.failed, c.failed) << c.label;
            EXPECT_EQ(outcome.cancelled, c.cancelled) << c.label;
            EXPECT_EQ(outcome.note, c.note) << c.label;
            // Comparing the whole list proves both that the right converter was asked and that it
            // was asked once, with no second try after a failure.
            EXPECT_EQ(fake.calls, std::vector<std::string>{(kind == Kind::photo ? "photo " : "video ") + item.name});
        }
    }
}

TEST(ConversionStep, VideoProgressReachesTheCaller) {
    FakeConverter fake;
    fake.answer = [](const MediaConverter::Progress& progress) {
        progress(0.25);
        progress(1.0);
        return std::nullopt;
    };
    std::vector<double> seen;
    ConversionStep::run(fake, Kind::video, itemNamed("clip.mov"), {}, "/work", [&](double f) { seen.push_back(f); },
                        {});
    // The fractions arrive unchanged and in order, and the step adds none of its own.
    EXPECT_EQ(seen, (std::vector<double>{0.25, 1.0}));
}

// The engine's converters behind the interface: a result in a folder of its own
// below the work folder, and a stop read as a cancellation in either shape.
TEST(ConversionStep, TheEnginesConvertersBehindTheInterface) {
    testing::startImageLibraries();
    testing::TempDir dir;
    const auto work = dir / "work";
    std::filesystem::create_directories(work);
    testing::save(testing::gradientImage(64, 48), dir / "photo.jpg");
    testing::makeClip(dir / "clip.mp4", {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=30:duration=1", "-c:v",
                                         "libx264", "-preset", "ultrafast", "-metadata",
                                         "location=+48.8577+002.2950/"});
    const DefaultMediaConverter converter;
    // The photo is converted for its new format. The clip has no video format set and goes through
    // only because its location is to be removed, which is why it is made with a location tag.
    ConversionSettings settings;
    settings.image = ImageOptions{ImageFormat::png, QualityLevel::original};
    settings.removeLocation = true;
    const auto photo = testing::itemFor(dir / "photo.jpg");
    const auto clip = testing::itemFor(dir / "clip.mp4");

    for (const auto& [kind, item] : {std::pair{Kind::photo, photo}, std::pair{Kind::video, clip}}) {
        const auto outcome = ConversionStep::run(converter, kind, item, settings, work, {}, {});
        ASSERT_TRUE(outcome.converted) << item.name << ": " << outcome.note.value_or("");
        // The result lies at work/converted-.../name, so the work folder is two levels above the
        // file.
        EXPECT_EQ(outcome.converted->fileURL.parent_path().parent_path(), work);
        EXPECT_TRUE(outcome.converted->fileURL.parent_path().filename().string().starts_with("converted-"));
        EXPECT_EQ(outcome.converted->size,
                  static_cast<std::int64_t>(std::filesystem::file_size(outcome.converted->fileURL)));

        std::stop_source stop;
        stop.request_stop();
        const auto stopped = ConversionStep::run(converter, kind, item, settings, work, {}, stop.get_token());
        EXPECT_TRUE(stopped.cancelled) << item.name;
        EXPECT_FALSE(stopped.note) << item.name;
    }
    // The source photo must come through both runs with the size its item recorded.
    EXPECT_EQ(photo.size, static_cast<std::int64_t>(std::filesystem::file_size(dir / "photo.jpg")));
    // Four runs took place, two finished and two stopped, so exactly the two finished ones may
    // have left a folder.
    EXPECT_EQ(testing::convertedFolders(work).size(), 2u) << "a cancelled conversion leaves no folder";
}

}  // namespace
}  // namespace kestrum
