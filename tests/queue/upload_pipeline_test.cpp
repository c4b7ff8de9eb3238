/*
 * Drives UploadPipeline::runUploads against test doubles: an observer that logs events as text, a
 * converter with scripted outcomes, and a transport that fails by name or holds uploads at a gate.
 * The fixture wires them into one UploadContext, and run() feeds it a finished stream and blocks
 * until the pipeline returns. A test scripts the doubles first, then runs, then compares the event
 * log with what was converted and uploaded. The doubles guard their logs with mutexes, as files
 * are processed side by side.
 */
#include "queue/upload_pipeline.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>

#include "base/cancelled_error.h"
#include "core/kestrum_error.h"
#include "platform/files/file_descriptor.h"
#include "platform/files/read_only_file.h"
#include "support/temp_dir.h"

namespace kestrum {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using testing::writeFile;

// What the pipeline told its owner, in order.
class RecordingObserver final : public UploadObserver {
public:
    bool isAborted() override {
        std::lock_guard lock(mutex_);
        return aborted_;
    }
    void itemStarted(const UploadItem& item, bool converting) override {
        add(item.name + (converting ? " started converting" : " started"));
    }
    // Takes the lock itself instead of calling add(): both vectors change under one lock, and a
    // std::mutex must not be locked twice by the same thread.
    void itemUploading(const Uuid& id, const std::string& name) override {
        std::lock_guard lock(mutex_);
        events_.push_back("uploading " + name);
        uploadingIDs_.push_back(id);
    }
    void itemSucceeded(const UploadItem& item, const UploadItem& uploaded, const std::optional<std::string>& note) override {
        add(item.name + " succeeded as " + uploaded.name + (note ? " note: " + *note : ""));
    }
    void itemFailed(const UploadItem& item, const std::string& message, bool unauthorized,
                    const std::optional<std::string>&) override {
        std::lock_guard lock(mutex_);
        events_.push_back(item.name + " failed: " + message + (unauthorized ? " (unauthorized)" : ""));
        // Stays set until clear(), so a test that calls run() twice without clearing starts the
        // second run already aborted.
        if (unauthorized) aborted_ = true;
    }

    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
        aborted_ = false;
    }
    // Public because the fixture's releaseStagedCopy writes here too. One shared list lets a test
    // check that the release comes after the success.
    void add(std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    std::vector<Uuid> uploadingIDs_;
    bool aborted_ = false;
};

// A converter whose outcome each test scripts by the target format.
class ScriptedConverter final : public MediaConverter {
public:
    // In answer(), convert writes a small file and returns an item for it, original returns
    // nullopt, and fail throws.
    enum class Answer { convert, original, fail };

    std::optional<UploadItem> convertPhoto(const UploadItem& item, const ImageOptions& options, bool removeLocation,
                                           const std::filesystem::path& work, std::stop_token stop) const override {
        record("photo " + std::string(rawValue(options.format)) + (removeLocation ? " -location" : ""),
               stop.stop_possible());
        // With an original target stripAnswer decides, so a test can fail the format conversion
        // and still let the location removal that follows succeed, or fail both.
        return answer(options.isOriginal() ? stripAnswer : photoAnswer, item, work, ".heic");
    }
    std::optional<UploadItem> convertVideo(const UploadItem& item, const VideoOptions& options, bool removeLocation,
                                           const std::filesystem::path& work, const Progress& progress,
                                           std::stop_token stop) const override {
        record("video " + std::string(rawValue(options.format)) + (removeLocation ? " -location" : ""),
               stop.stop_possible());
        if (progress) progress(0.5);
        // Holds the conversion until a stop is requested. The predicate is false forever and
        // nobody notifies, so a run without a token that can be stopped would hang here.
        if (blockVideo) {
            std::mutex waiting;
            std::unique_lock lock(waiting);
            std::condition_variable_any().wait(lock, stop, [] { return false; });
            throw CancelledError();
        }
        return answer(options.isOriginal() ? stripAnswer : videoAnswer, item, work, ".mp4");
    }

    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Leaves photoTokenCouldStop_ alone, so a single check after a table of cases speaks for the
    // photo conversions in all of them.
    void reset() {
        std::lock_guard lock(mutex_);
        calls_.clear();
        photoAnswer = videoAnswer = stripAnswer = Answer::convert;
        blockVideo = false;
    }
    bool photoTokenCouldStop() const { return photoTokenCouldStop_; }

    Answer photoAnswer = Answer::convert;
    Answer videoAnswer = Answer::convert;
    Answer stripAnswer = Answer::convert;
    bool blockVideo = false;

private:
    // The photo flag only ever turns on: one photo call with a token that can be stopped keeps it
    // true.
    void record(std::string call, bool stoppable) const {
        std::lock_guard lock(mutex_);
        if (call.starts_with("photo")) photoTokenCouldStop_ = photoTokenCouldStop_ || stoppable;
        calls_.push_back(std::move(call));
    }
    // The output is named after the source's stem plus the caller's fixed extension, whatever
    // format was asked for: a.jpg aimed at AVIF still becomes a.heic.
    std::optional<UploadItem> answer(Answer answer, const UploadItem& item, const std::filesystem::path& work,
                                     const std::string& extension) const {
        if (answer == Answer::fail) throw std::runtime_error("the encoder gave up");
        if (answer == Answer::original) return std::nullopt;
        // A fresh UUID for each folder keeps conversions apart that run at the same time.
        const auto folder = work / ("converted-" + Uuid::make().text());
        const std::string name = std::filesystem::path(item.name).stem().string() + extension;
        writeFile(folder / name, "converted");
        // The size 9 is the length of the text "converted" just written, so the item agrees with
        // its file.
        return UploadItem{Uuid::make(), folder / name, name, 9, std::nullopt};
    }

    mutable std::mutex mutex_;
    mutable std::vector<std::string> calls_;
    mutable bool photoTokenCouldStop_ = false;
};

// The transport: records what went up, fails by name, or holds uploads at a gate.
class FakeTransport {
public:
    // The returned function captures this, so the transport must outlive its use. Under the lock,
    // each call counts itself in, waits at the gate, counts itself out, and then fails or is
    // listed as uploaded.
    UploadContext::Upload function() {
        return [this](const UploadItem& item, std::optional<std::int64_t>, const Uploader::Progress& progress,
                      std::stop_token stop) {
            {
                std::unique_lock lock(mutex_);
                ++inFlight_;
                maxInFlight_ = std::max(maxInFlight_, inFlight_);
                started_.push_back(item.name);
                changed_.notify_all();
                // Returns when the gate opens or a stop is requested. The lock is released during
                // the wait, so further uploads can enter and be counted.
                changed_.wait(lock, stop, [&] { return !held_; });
                // Counted out before anything can throw, so a failed or stopped upload does not
                // leave inFlight_ too high.
                --inFlight_;
                changed_.notify_all();
                if (stop.stop_requested()) throw std::runtime_error("transfer aborted");  // not a CancelledError
                // The callback runs with the lock held, and unwinding releases it if it throws. It
                // must not call the transport's own methods, which lock the same mutex.
                if (auto failure = failures.find(item.name); failure != failures.end()) failure->second();
                uploaded_.push_back(item.name);
            }
            if (progress) progress(item.size);
        };
    }

    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }
    // Counts uploads that ever entered, not those still in flight. After 10 seconds it gives up
    // and returns false.
    bool waitForStarted(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return started_.size() >= count; });
    }
    std::size_t started() const {
        std::lock_guard lock(mutex_);
        return started_.size();
    }
    std::size_t maxInFlight() const {
        std::lock_guard lock(mutex_);
        return maxInFlight_;
    }
    std::vector<std::string> uploaded() const {
        std::lock_guard lock(mutex_);
        return uploaded_;
    }

    // Keyed by the name the transport sees, which after a conversion is the new one: a.heic, not
    // a.jpg. A callback that returns without throwing lets the upload succeed.
    std::map<std::string, std::function<void()>> failures;

private:
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    bool held_ = false;
    std::size_t inFlight_ = 0;
    std::size_t maxInFlight_ = 0;
    std::vector<std::string> started_;
    std::vector<std::string> uploaded_;
};

// Members are destroyed in reverse order: the context, whose callbacks point at the transport and
// the observer, goes before them, and the temporary directory goes last. Keep that order when
// adding members.
class UploadPipelineTest : public ::testing::Test {
protected:
    UploadPipelineTest() {
        context.upload = transport.function();
        context.limits = ConversionLimits::make(2);
        context.board = std::make_shared<ProgressBoard>();
        context.workDirectory = dir / "converted";
        // convertedFolders() iterates this directory and would throw if it did not exist, even
        // where nothing is converted.
        std::filesystem::create_directories(context.workDirectory);
        context.converter = converter;
        context.releaseStagedCopy = [this](const UploadItem& item) { observer.add("released " + item.name); };
    }

    UploadItem item(const std::string& name) {
        writeFile(dir / "files" / name, std::string(100, 'x'));
        return UploadItem{Uuid::make(), dir / "files" / name, name, 100, std::nullopt};
    }

    // Finishes the stream before the pipeline starts, so there is an end to reach. The call blocks
    // until then, which is why tests that hold the gate run it on a thread. The default token can
    // never be stopped.
    void run(const std::vector<UploadItem>& items, std::stop_token stop = {}) {
        UploadItemStream stream;
        for (const auto& each : items) stream.yield(each);
        stream.finish();
        UploadPipeline::runUploads(stream, context, observer, stop);
    }

    std::size_t convertedFolders() const {
        std::size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(context.workDirectory)) count += entry.is_directory();
        return count;
    }

    TempDir dir;
    FakeTransport transport;
    std::shared_ptr<ScriptedConverter> converter = std::make_shared<ScriptedConverter>();
    RecordingObserver observer;
    UploadContext context;
};

// With the gate closed, four of the ten files enter and wait while six must stay out. The peak is
// checked again at the end, so it also covers the files that move up after the release.
TEST_F(UploadPipelineTest, NeverMoreThanFourFilesInFlight) {
    std::vector<UploadItem> items;
    for (int i = 0; i < 10; ++i) items.push_back(item("file" + std::to_string(i) + ".txt"));
    transport.hold();
    std::thread runner([&] { run(items); });
    ASSERT_TRUE(transport.waitForStarted(4));
    std::this_thread::sleep_for(50ms);  // room for a fifth to start, were it allowed
    EXPECT_EQ(transport.started(), 4u);
    transport.release();
    runner.join();
    EXPECT_EQ(transport.maxInFlight(), 4u);
    EXPECT_EQ(transport.uploaded().size(), 10u);
}

// Each case runs a single file, which gives its events a fixed order. Only files that go through
// the conversion step report "uploading", with the name that goes up. An empty conversions list
// means the converter must not be called at all.
TEST_F(UploadPipelineTest, TheConversionStepAsTheTypeAndSettingsAsk) {
    struct Case {
        const char* what;
        std::string name;
        std::function<void(ConversionSettings&, ScriptedConverter&)> setUp;
        std::vector<std::string> events;
        std::vector<std::string> conversions;
    };
    const Case cases[] = {
        {"photo, nothing asked", "a.jpg", [](ConversionSettings&, ScriptedConverter&) {},
         {"a.jpg started", "a.jpg succeeded as a.jpg", "released a.jpg"}, {}},
        {"text with location removal", "notes.txt", [](ConversionSettings& s, ScriptedConverter&) { s.removeLocation = true; },
         {"notes.txt started", "notes.txt succeeded as notes.txt", "released notes.txt"}, {}},
        {"no extension", "README", [](ConversionSettings& s, ScriptedConverter&) { s.image.format = ImageFormat::heic; },
         {"README started", "README succeeded as README", "released README"}, {}},
        {"photo converted", "b.jpg", [](ConversionSettings& s, ScriptedConverter&) { s.image.format = ImageFormat::heic; },
         {"b.jpg started converting", "uploading b.heic", "b.jpg succeeded as b.heic", "released b.jpg"},
         {"photo heic"}},
        {"converter keeps the original", "c.jpg",
         [](ConversionSettings& s, ScriptedConverter& c) {
             s.image.format = ImageFormat::heic;
             // A nullopt from the converter is not a failure: the source goes up under its own
             // name and without a note.
             c.photoAnswer = ScriptedConverter::Answer::original;
         },
         {"c.jpg started converting", "uploading c.jpg", "c.jpg succeeded as c.jpg", "released c.jpg"}, {"photo heic"}},
        {"video conversion fails: the original goes with a note", "d.mov",
         [](ConversionSettings& s, ScriptedConverter& c) {
             s.video.format = VideoFormat::mp4H264;
             // No location removal was asked for, so the original may go up. The note carries the
             // text of the error that answer() throws.
             c.videoAnswer = ScriptedConverter::Answer::fail;
         },
         {"d.mov started converting", "uploading d.mov",
          "d.mov succeeded as d.mov note: d.mov couldn't be converted (the encoder gave up), so the original was uploaded.",
          "released d.mov"},
         {"video mp4H264"}},
        {"video kept as it is, location removed", "e.mp4",
         [](ConversionSettings& s, ScriptedConverter& c) {
             s.removeLocation = true;
             c.stripAnswer = ScriptedConverter::Answer::original;
         },
         {"e.mp4 started converting", "uploading e.mp4", "e.mp4 succeeded as e.mp4", "released e.mp4"},
         {"video original -location"}},
    };
    for (const auto& c : cases) {
        observer.clear();
        converter->reset();
        context.conversion = ConversionSettings();
        c.setUp(context.conversion, *converter);
        run({item(c.name)});
        EXPECT_EQ(observer.events(), c.events) << c.what;
        EXPECT_EQ(converter->calls(), c.conversions) << c.what;
        // No converted folder may remain once the file is done, whether the converter wrote one,
        // kept the original or failed.
        EXPECT_EQ(convertedFolders(), 0u) << c.what;
    }
    EXPECT_FALSE(converter->photoTokenCouldStop());  // a photo's conversion is not cut short by a stop
}

// Location data must not reach the service when it was asked to go: a failed
// conversion falls back to removing the location only, and failing that, the file fails.
TEST_F(UploadPipelineTest, AFailedConversionNeverUploadsTheLocation) {
    context.conversion.removeLocation = true;
    context.conversion.image.format = ImageFormat::avif;
    converter->photoAnswer = ScriptedConverter::Answer::fail;
    run({item("a.jpg")});
    EXPECT_EQ(converter->calls(), (std::vector<std::string>{"photo avif -location", "photo original -location"}));
    // The name ends in .heic although AVIF was asked for, because the scripted converter gives
    // photos that extension.
    EXPECT_EQ(transport.uploaded(), std::vector<std::string>{"a.heic"});

    // photoAnswer is still fail, so both attempts now fail. The uploaded list keeps a.heic from
    // the first run, and b.jpg must not join it.
    converter->stripAnswer = ScriptedConverter::Answer::fail;
    observer.clear();
    run({item("b.jpg")});
    EXPECT_EQ(transport.uploaded(), std::vector<std::string>{"a.heic"});
    const auto events = observer.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], "b.jpg failed: " + UploadPipeline::locationNotRemoved("b.jpg", "the encoder gave up"));
}

TEST_F(UploadPipelineTest, ARefusedCredentialFailsTheFilesNotStartedWithoutTraffic) {
    transport.failures["a.txt"] = [] { throw KestrumError::unauthorized(); };
    run({item("a.txt")});
    // The observer was not cleared and still reports the abort, so b and c fail without a started
    // event and without reaching the transport.
    run({item("b.txt"), item("c.txt")});
    const std::string refused = KestrumError::unauthorized().description();
    auto events = observer.events();
    ASSERT_EQ(events.size(), 4u);
    std::sort(events.begin() + 2, events.end());  // b and c run side by side
    EXPECT_EQ(events, (std::vector<std::string>{"a.txt started", "a.txt failed: " + refused + " (unauthorized)",
                                                "b.txt failed: " + refused + " (unauthorized)",
                                                "c.txt failed: " + refused + " (unauthorized)"}));
    EXPECT_EQ(transport.started(), 1u);
}

TEST_F(UploadPipelineTest, AFailedUploadKeepsTheStagedCopyAndDropsTheConvertedOne) {
    context.conversion.image.format = ImageFormat::heic;
    transport.failures["a.heic"] = [] { throw KestrumError::storage(503, "Slow Down"); };
    run({item("a.jpg")});
    const auto events = observer.events();
    // These are the start, the uploading and the failure. A fourth would be the release of the
    // staged copy, which has to stay after a failed upload.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_TRUE(events[2].starts_with("a.jpg failed: ")) << events[2];
    EXPECT_EQ(convertedFolders(), 0u);
    EXPECT_EQ(context.board->snapshot().fractions.size(), 0u);
}

// A stop ends files silently whatever their transfer threw, and a file that gets
// its conversion slot after the stop does not convert.
TEST_F(UploadPipelineTest, AStopEndsFilesSilentlyAndStartsNoConversion) {
    context.conversion.video.format = VideoFormat::mp4HEVC;
    context.conversion.image.format = ImageFormat::heic;
    converter->blockVideo = true;
    // A single slot makes the two videos compete: one blocks inside the converter while the other
    // waits for its turn.
    context.limits = ConversionLimits::make(1);
    std::stop_source stop;
    // The gate is not opened again in this test. Only the stop gets a.txt past it, and the
    // transport then throws a plain runtime_error.
    transport.hold();
    std::thread runner([&] { run({item("a.txt"), item("b.mov"), item("c.mov")}, stop.get_token()); });
    ASSERT_TRUE(transport.waitForStarted(1));
    // Polls for up to about a second (200 × 5 ms) for a video to be inside the converter, so that
    // the stop meets one running conversion and one waiting file.
    for (int i = 0; i < 200 && converter->calls().empty(); ++i) std::this_thread::sleep_for(5ms);
    stop.request_stop();
    runner.join();
    EXPECT_EQ(converter->calls(), std::vector<std::string>{"video mp4HEVC"});  // c.mov never converted
    // Started events are allowed, since files may begin before the stop; an outcome is not.
    for (const auto& event : observer.events()) {
        EXPECT_EQ(event.find("failed"), std::string::npos) << event;
        EXPECT_EQ(event.find("succeeded"), std::string::npos) << event;
    }
    EXPECT_TRUE(transport.uploaded().empty());
}

// The owner's staged copy is opened once, before the file starts, and read only
// through that open file: whatever is put at its name afterwards is not what is
// uploaded. A copy that cannot be opened fails the file, which never starts.
TEST_F(UploadPipelineTest, AStagedCopyIsReadThroughWhatTheOwnerOpened) {
    const auto secret = dir / "secret.txt";
    writeFile(secret, "private");
    const auto good = item("a.txt");
    const auto refused = item("b.txt");
    context.openStagedCopy = [&](const UploadItem& each) {
        if (each.name == "b.txt") throw std::runtime_error("The queued copy is not where its record says.");
        // Opened before the name is replaced, so the descriptor still leads to the original 100
        // bytes after the remove. O_NOFOLLOW makes the open fail if the name is already a link.
        auto opened = std::make_shared<FileDescriptor>(::open(each.fileURL.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        // Replaced by a link once checked and opened.
        std::filesystem::remove(each.fileURL);
        std::filesystem::create_symlink(secret, each.fileURL);
        // The path leads to the open descriptor instead of the file's name, and the shared pointer
        // beside it keeps that descriptor open while the copy is in use.
        return UploadContext::OpenedCopy{descriptorPath(opened->get()), opened};
    };
    std::vector<std::string> read;
    // Used in place of the transport to record what is actually read: "private" in the list would
    // mean the upload followed the link.
    context.upload = [&](const UploadItem& each, std::optional<std::int64_t>, const Uploader::Progress&,
                         std::stop_token) {
        read.push_back(testing::readFile(each.fileURL));
    };
    run({good});
    run({refused});
    EXPECT_EQ(read, std::vector<std::string>{std::string(100, 'x')});
    // b.txt has neither a started event, because opening comes first, nor a release.
    EXPECT_EQ(observer.events(),
              (std::vector<std::string>{"a.txt started", "a.txt succeeded as a.txt", "released a.txt",
                                        "b.txt failed: The queued copy is not where its record says."}));
}

// The upload works on a descriptor path, which would mean nothing to a user in an error message.
// The failure has to carry the item's own name instead.
TEST_F(UploadPipelineTest, WhatFailsInAStagedCopyIsNamedAsTheUsersFile) {
    const auto changed = item("holiday.jpg");
    context.openStagedCopy = [](const UploadItem& each) {
        auto opened = std::make_shared<FileDescriptor>(::open(each.fileURL.c_str(), O_RDONLY | O_CLOEXEC));
        return UploadContext::OpenedCopy{descriptorPath(opened->get()), opened};
    };
    // The copy has 100 bytes where its record says 99, as the uploader finds.
    context.upload = [](const UploadItem& each, std::optional<std::int64_t>, const Uploader::Progress&,
                        std::stop_token) { ReadOnlyFile::openWithSize(each.fileURL, each.size - 1); };
    run({changed});
    ASSERT_EQ(observer.events().size(), 2u);
    EXPECT_TRUE(observer.events()[1].starts_with("holiday.jpg failed: \u201Choliday.jpg\u201D changed before it was "
                                                 "uploaded"))
        << observer.events()[1];
}

}  // namespace
}  // namespace kestrum
