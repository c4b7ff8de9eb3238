// What the share model makes of the per-file pipeline's reports: the items in
// flight, the counts and notes, the overall progress and the smoothed speed.
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "share/share_model.h"
#include "support/share_fixture.h"
#include "support/share_model_access.h"

namespace kestrum {
namespace {

using namespace std::chrono_literals;
using Phase = ShareModel::Phase;
using Stage = ShareModel::Stage;
using testing::ShareFixture;

UploadItem progressItem(const std::string& name, std::int64_t size = 100) {
    UploadItem made;
    made.id = Uuid::make();
    made.name = name;
    made.fileURL = "/shared/" + name;
    made.size = size;
    return made;
}

// Lets one tick interval pass on the manual clock and runs the tick it posts.
void passQuarter(ShareFixture& f) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (f.clock.sleepersWaiting() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    const auto before = f.clock.sleeps().size();
    f.clock.advance(ShareModel::tickInterval);
    while (f.clock.sleeps().size() == before && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    f.main.drain();
}

const std::string refused = "Kestrum rejected the API key. Create a new one in Account settings \u2192 API keys.";

TEST(ShareProgress, TheHooksKeepTheItemsInFlightAndTheResults) {
    ShareFixture f;
    f.startLoaded({"a.jpg", "b.txt", "c.txt"});
    f.show(Phase::uploading);
    ShareModel& model = *f.model;
    const UploadItem a = progressItem("a.jpg", 1000), b = progressItem("b.txt", 10), c = progressItem("c.txt");

    model.recordStarted(a, true);
    model.recordStarted(b, false);
    ASSERT_EQ(model.active().size(), 2u);
    EXPECT_EQ(model.active()[0].stage, Stage::converting);
    EXPECT_EQ(model.active()[1].stage, Stage::uploading);
    EXPECT_EQ(model.convertingCount(), 1);

    model.recordUploading(a.id, "a.heic");
    EXPECT_EQ(model.active()[0], (ShareModel::ActiveItem{a.id, "a.heic", Stage::uploading}));
    model.recordUploading(Uuid::make(), "nobody.heic");  // not in flight: nothing changes
    EXPECT_EQ(model.active()[0].name, "a.heic");

    UploadItem converted = a;
    converted.size = 400;
    model.recordSucceeded(a, converted, std::nullopt);
    // A failed conversion's note goes to the notes whether the upload then fails or not.
    model.recordFailed(b, "Storage said no.", false, "b.txt couldn't be converted (bad), so the original was uploaded.");
    EXPECT_TRUE(model.active().empty());
    EXPECT_EQ(model.doneCount(), 1);
    EXPECT_EQ(model.uploadedCount(), 1);
    EXPECT_EQ(model.originalBytes(), 1000);
    EXPECT_EQ(model.uploadedBytes(), 400);
    ASSERT_EQ(model.failures().size(), 1u);
    EXPECT_EQ(model.failures()[0].item, b);
    EXPECT_EQ(model.failures()[0].message, "Storage said no.");
    EXPECT_NE(model.failures()[0].id, b.id);
    EXPECT_EQ(model.notes().size(), 1u);
    EXPECT_FALSE(model.aborted());

    // The first refusal of the credential aborts the rest of the run.
    model.recordFailed(c, refused, true, std::nullopt);
    EXPECT_TRUE(model.aborted());
    EXPECT_EQ(model.failures().size(), 2u);
    EXPECT_EQ(model.doneCount(), 1);
}

TEST(ShareProgress, OverallProgressCountsFractionsDoneAndFailedAgainstTheExpectedItems) {
    struct Case {
        const char* what;
        std::vector<std::string> names;  // shared; "fail..." fails to load
        std::optional<std::int64_t> retryCount;
        std::vector<double> inFlight;
        int done;
        int failed;
        double expected;
    };
    const std::vector<Case> cases{
        {"nothing expected", {"fail-1.txt"}, std::nullopt, {}, 0, 0, 0.0},
        {"two in flight of four", {"a.txt", "b.txt", "c.txt", "d.txt"}, std::nullopt, {0.5, 0.25}, 1, 0, 0.4375},
        {"load failures leave the count", {"a.txt", "b.txt", "fail-1.txt"}, std::nullopt, {0.5}, 0, 1, 0.75},
        {"a retry counts its own items", {"a.txt", "b.txt", "c.txt", "d.txt"}, 2, {}, 1, 0, 0.5},
        {"never above one", {"a.txt"}, std::nullopt, {0.5}, 1, 1, 1.0},
    };
    for (const auto& c : cases) {
        ShareFixture f;
        f.startLoaded(c.names);
        ShareModelTestAccess::Run run;
        run.retryCount = c.retryCount;
        run.doneCount = c.done;
        for (int i = 0; i < c.failed; ++i) run.failures.push_back({Uuid::make(), progressItem("x"), "no"});
        f.show(Phase::uploading, run);
        for (double fraction : c.inFlight) f.model->board().update(Uuid::make(), fraction, 10);
        f.model->updateProgress();
        EXPECT_DOUBLE_EQ(f.model->overallProgress(), c.expected) << c.what;
        EXPECT_EQ(f.model->activeFractions().size(), c.inFlight.size()) << c.what;
        EXPECT_EQ(f.model->sentBytes(), 10 * static_cast<std::int64_t>(c.inFlight.size())) << c.what;
    }
}

// The ticker on the manual clock: progress every 0.25 s, the speed once a second,
// the first sample unsmoothed, then 0.4 new + 0.6 previous; bytes going back count as 0.
TEST(ShareProgress, TheTickerSmoothsTheSpeedOverWholeSeconds) {
    ShareFixture f;
    f.startLoaded({"a.txt"});
    f.show(Phase::uploading);
    ShareModel& model = *f.model;
    const Uuid id = Uuid::make();
    model.startTicker();
    const auto quarter = [&] { passQuarter(f); };
    const auto second = [&](std::int64_t sent) {
        f.model->board().update(id, 0.5, sent);
        for (int i = 0; i < 4; ++i) quarter();
    };

    f.main.drain();  // the first tick comes at once
    EXPECT_EQ(model.bytesPerSecond(), 0);
    f.model->board().update(id, 0.5, 1000);
    quarter();
    EXPECT_EQ(model.bytesPerSecond(), 0);  // less than a second: no sample yet
    EXPECT_EQ(model.sentBytes(), 1000);
    for (int i = 0; i < 3; ++i) quarter();
    EXPECT_DOUBLE_EQ(model.bytesPerSecond(), 1000);  // unsmoothed
    EXPECT_DOUBLE_EQ(model.elapsed(), 1.0);
    second(3000);
    EXPECT_DOUBLE_EQ(model.bytesPerSecond(), 0.4 * 2000 + 0.6 * 1000);
    second(2000);  // an attempt started again
    EXPECT_DOUBLE_EQ(model.bytesPerSecond(), 0.6 * 1400);

    model.stopTicker();
    const double elapsed = model.elapsed();
    f.clock.advance(1s);
    std::this_thread::sleep_for(20ms);
    f.main.drain();
    EXPECT_EQ(model.elapsed(), elapsed);  // stopped: no more ticks
}

TEST(ShareProgress, ASpeedSampleOfZeroIsFollowedByAnUnsmoothedOne) {
    ShareFixture f;
    f.startLoaded({"a.txt"});
    f.show(Phase::uploading);
    f.model->startTicker();
    const auto advanceSecond = [&] {
        for (int i = 0; i < 4; ++i) passQuarter(f);
    };
    advanceSecond();
    EXPECT_EQ(f.model->bytesPerSecond(), 0);
    f.model->board().update(Uuid::make(), 0.1, 500);
    advanceSecond();
    EXPECT_DOUBLE_EQ(f.model->bytesPerSecond(), 500);
}

}  // namespace
}  // namespace kestrum
