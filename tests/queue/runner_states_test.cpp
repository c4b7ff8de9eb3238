// What the queue runner shows of each job's state, and where each wait leaves it:
// every job and every wait is shown, jobs kept in memory never run from a record
// that is gone, summaries never go back, and the main thread does no job's work.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/system/app_paths.h"
#include "queue/queue_store.h"
#include "queue/record_json.h"
#include "runner_fixture.h"
#include "support/allocation_count.h"
#include "support/child_processes.h"
#include "support/dev_service.h"
#include "support/private_mount.h"
#include "support/temp_dir.h"

namespace kestrum {
namespace {

using namespace std::chrono_literals;
using testing::FakePipeline;
using testing::QueueHome;
using testing::RunnerTest;
using testing::UnwritableJobFolder;

bool startsWith(const std::optional<std::string>& text, const std::string& start) {
    return text && text->starts_with(start);
}

// Paused, and resumed while the paused run still winds down, with a job whose
// record can no longer be written: when the run ends, its save fails.
class PausedSaveFails : public RunnerTest {
protected:
    void reachTheFailedSave(const QueuedJob& job) {
        pipeline.set(job.files[0].name, {FakePipeline::Outcome::Kind::hold});
        runner->refresh();
        ASSERT_TRUE(settle([&] { return pipeline.holding(); }));
        unwritable.emplace(home.jobFolder(job.id), std::set<std::string>{"job.json", "finished.jsonl"});
        runner->pause();
        runner->resume();
        pipeline.release();
        ASSERT_TRUE(runEnds());
    }

    std::optional<UnwritableJobFolder> unwritable;
};

// The save of the interrupted job fails as its run ends: the job waits for the
// user, saying why, and the user is told; it is not left waiting with no reason.
TEST_F(PausedSaveFails, TheJobWaitsForTheUserSayingWhy) {
    const auto job = queued(2);
    reachTheFailedSave(job);
    EXPECT_FALSE(runner->isPaused());
    ASSERT_EQ(runner->jobsNeedingAttention().size(), 1u);
    const auto& shown = runner->jobsNeedingAttention()[0];
    EXPECT_EQ(shown.id, job.id);
    EXPECT_TRUE(startsWith(shown.lastError, "Couldn't save to the upload queue: Couldn't write ")) << *shown.lastError;
    EXPECT_TRUE(runner->waitingJobs().empty());
    EXPECT_EQ(runner->menuBar().symbol(), TrayIcon::attention);
    ASSERT_EQ(notifications.size(), 1u);
    EXPECT_TRUE(notifications[0].starts_with("Some files didn't upload: Couldn't save to the upload queue: "))
        << notifications[0];
    EXPECT_EQ(pipeline.runs(), 1);

    // Once it can be written, Retry goes on with what was left.
    unwritable.reset();
    runner->retry(job.id);
    ASSERT_TRUE(runEnds());
    EXPECT_FALSE(onDisk(job.id));
    EXPECT_EQ(notifications.back(), "Upload complete: Uploaded 2 items to Holiday.");
}

// A job kept in memory whose folder is then removed is dropped at the next
// reading: it is never run from a record that is no longer there.
TEST_F(PausedSaveFails, AJobKeptInMemoryWhoseFolderWentIsDropped) {
    const auto job = queued(2);
    auto other = queued(1, "Other");
    other.files[0].name = "other.jpg";
    other.createdAt = job.createdAt + 1s;
    QueueStore::save(other);
    reachTheFailedSave(job);
    unwritable.reset();
    std::filesystem::remove_all(home.jobFolder(job.id));
    runner->queueChangedHandler()();
    ASSERT_TRUE(runEnds());
    ASSERT_TRUE(settle());
    for (const auto& shown : runner->jobs()) EXPECT_NE(shown.id, job.id);
    EXPECT_FALSE(onDisk(other.id)) << "the other job ran";
    EXPECT_EQ(pipeline.runs(), 2);
}

// Shows its record cut short, or over the read limit, as its files wait for the user.
void cutShort(const std::filesystem::path& record) {
    const auto size = std::filesystem::file_size(record);
    std::filesystem::resize_file(record, size / 2);
}

// A job whose record cannot be read is shown as waiting for the user, with why, its
// destination and its staged files; the user is told once, the application does not
// quit, and Discard takes it out of the queue.
TEST_F(RunnerTest, AJobThatCannotBeReadWaitsForTheUserToDiscardIt) {
    for (const bool overTheLimit : {false, true}) {
        SCOPED_TRACE(overTheLimit ? "over the read limit" : "cut short");
        notifications.clear();
        const int quitsBefore = quits;
        const auto job = queued(2);
        const auto record = home.jobFolder(job.id) / "job.json";
        if (overTheLimit) {
            const auto limit = static_cast<std::int64_t>(std::filesystem::file_size(record)) - 1;
            RecordJson::setLimits({limit, limit / 2});
        } else {
            cutShort(record);
        }
        runner->refresh();
        ASSERT_TRUE(settle());
        ASSERT_EQ(runner->jobsNeedingAttention().size(), 1u);
        const auto& shown = runner->jobsNeedingAttention()[0];
        EXPECT_EQ(shown.id, job.id);
        EXPECT_EQ(shown.destinationName, "Holiday");
        EXPECT_EQ(shown.filesLeft, 2u);
        EXPECT_TRUE(startsWith(shown.lastError, "Its record can't be read (")) << shown.lastError.value_or("");
        EXPECT_EQ(pipeline.runs(), 0);
        ASSERT_EQ(notifications.size(), 1u);
        EXPECT_TRUE(notifications[0].starts_with("Upload didn't start: Its record can't be read (")) << notifications[0];
        EXPECT_TRUE(notifications[0].ends_with(" Its files are in " + home.jobFolder(job.id).string() +
                                               "; open the Kestrum menu to discard them."))
            << notifications[0];

        passIdleTime();
        EXPECT_EQ(quits, quitsBefore) << "it waits for the user";
        EXPECT_TRUE(runner->menuBar().isInserted());
        EXPECT_EQ(runner->menuBar().symbol(), TrayIcon::attention);
        runner->refresh();
        ASSERT_TRUE(settle());
        EXPECT_EQ(notifications.size(), 1u) << "told once";

        runner->discard(job.id);
        ASSERT_TRUE(settle());
        RecordJson::setLimits(RecordJson::defaultLimits);
        EXPECT_FALSE(std::filesystem::exists(home.jobFolder(job.id)));
        EXPECT_TRUE(runner->jobs().empty());
        passIdleTime();
        EXPECT_EQ(quits, quitsBefore + 1);
        if (HasFailure()) return;
    }
}

// A job folder this user cannot read (another user's, mode 700): shown with the
// reason, for Discard. Run as an ordinary user, since root reads every folder.
const testing::ChildBody unreadableJobFolder("RunnerStates.unreadableJobFolder", [](const nlohmann::json&) {
    QueueHome home;
    auto credentials = std::make_shared<testing::FakeCredentialStore>();
    SettingsStore settings(SettingsFile(*AppPaths::configHome() / "kestrum-uploader/settings.json"), credentials);
    settings.setCredential("demo-key", settings.serverURL());
    ManualExecutor main;
    FakePipeline pipeline;
    const auto job = home.makeJob(1, false);
    QueueStore::save(job);
    ::chmod(home.jobFolder(job.id).c_str(), 0);
    std::string failure;
    {
        BackgroundUploader runner(settings, main);
        runner.pipeline = pipeline.function();
        std::vector<std::string> notifications;
        runner.postNotification = [&](const std::string& title, const std::string&) {
            notifications.push_back(title);
        };
        runner.refresh();
        testing::settle(main, [&] { return !runner.queueWorkPending() && !runner.isRunning(); });
        const auto& waiting = runner.jobsNeedingAttention();
        if (waiting.size() != 1 || waiting[0].id != job.id) {
            failure = "not shown";
        } else if (!startsWith(waiting[0].lastError, "Its record can't be read (Couldn't open ")) {
            failure = "its reason: " + waiting[0].lastError.value_or("none");
        } else if (notifications != std::vector<std::string>{"Upload didn't start"}) {
            failure = "not told";
        } else {
            runner.discard(job.id);
            testing::settle(main, [&] { return !runner.queueWorkPending(); });
            if (!runner.jobs().empty()) failure = "not discarded";
        }
    }
    // What the Discard could not delete, given back so that it can be cleaned up.
    for (const auto& entry : std::filesystem::directory_iterator(home.queue())) ::chmod(entry.path().c_str(), 0700);
    if (!failure.empty()) throw std::runtime_error(failure);
});

TEST(RunnerStates, AJobFolderThatCannotBeReadIsShown) {
    EXPECT_TRUE(testing::runAsOrdinaryUser(unreadableJobFolder));
}

// A Discard that cannot take the job out of the queue (its folder cannot be
// renamed or deleted) says why and keeps the job with its buttons, whether its
// record says it needs attention or it is kept in memory.
TEST_F(RunnerTest, ADiscardThatFailsSaysWhyAndKeepsTheJob) {
    auto failed = queued(1, "Failed");
    failed.needsAttention = true;
    failed.lastError = "Network down.";
    QueueStore::save(failed);
    auto held = queued(1, "Held");
    held.createdAt = failed.createdAt + 1s;
    QueueStore::save(held);
    pipeline.set(held.files[0].name, {FakePipeline::Outcome::Kind::fail, 0, "Network down."});
    {
        // Made before the runner's threads, which then see it too.
        const testing::UnwritableFolder queue(home.queue());
        if (queue.unavailable()) GTEST_SKIP() << *queue.unavailable();
        const UnwritableJobFolder unwritable(home.jobFolder(held.id), {});
        runner->refresh();
        ASSERT_TRUE(runEnds());
        ASSERT_EQ(runner->jobsNeedingAttention().size(), 2u);

        runner->discard(failed.id);
        runner->discard(held.id);
        ASSERT_TRUE(settle());
        ASSERT_EQ(runner->jobsNeedingAttention().size(), 2u) << "both kept, with their buttons";
        for (const auto& shown : runner->jobsNeedingAttention()) {
            EXPECT_TRUE(startsWith(shown.lastError, "Couldn't discard this upload: ")) << shown.lastError.value_or("");
        }
        EXPECT_TRUE(runner->waitingJobs().empty());
        EXPECT_TRUE(std::filesystem::exists(home.jobFolder(failed.id)));
        EXPECT_TRUE(std::filesystem::exists(home.jobFolder(held.id)));
        // A later reading keeps saying why.
        runner->refresh();
        ASSERT_TRUE(settle());
        ASSERT_EQ(runner->jobsNeedingAttention().size(), 2u);
        EXPECT_TRUE(startsWith(runner->jobsNeedingAttention()[0].lastError, "Couldn't discard this upload: "));
    }
    runner->discard(failed.id);
    runner->discard(held.id);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(runner->jobs().empty());
    EXPECT_FALSE(std::filesystem::exists(home.jobFolder(held.id)));
}

// A reading of the queue that finds an older record of the running job (its parent
// folder's name, from before its new folder was recorded) never puts that back over
// what the run changed.
TEST_F(RunnerTest, AReadingNeverTakesBackTheRunningJobsNewFolder) {
    testing::DevService service;
    signInTo(service);
    const auto job = queuedIntoNewFolder(1, "Photos", "Trip");
    pipeline.set(job.files[0].name, {FakePipeline::Outcome::Kind::hold});
    runner->refresh();
    ASSERT_TRUE(settle([&] { return pipeline.holding(); }));
    ASSERT_NE(runner->activeJob(), nullptr);
    ASSERT_EQ(runner->activeJob()->destinationName, "Trip");

    QueueStore::save(job);  // the record as it was before the folder was made
    runner->queueChangedHandler()();
    ASSERT_TRUE(settle());
    ASSERT_NE(runner->activeJob(), nullptr);
    EXPECT_EQ(runner->activeJob()->destinationName, "Trip");
    pipeline.release();
    ASSERT_TRUE(runEnds());
    EXPECT_EQ(notifications.back(), "Upload complete: Uploaded 1 item to Trip.");
}

// The summaries come in the order they were made; one older than the one shown
// never takes it back.
TEST_F(RunnerTest, AnOlderSummaryIsDropped) {
    auto newer = std::make_shared<RunnerSnapshot>();
    newer->sequence = runner->shownSequence() + 2;
    newer->lastSummary = "Uploaded 3 items to Trip";
    auto older = std::make_shared<RunnerSnapshot>();
    older->sequence = runner->shownSequence() + 1;
    older->lastSummary = "Uploaded 3 items to Photos";
    int heard = 0;
    runner->subscribe([&] { ++heard; });
    runner->show(newer);
    runner->show(older);
    EXPECT_EQ(runner->lastSummary(), "Uploaded 3 items to Trip");
    EXPECT_EQ(heard, 1);
}

// The originals a job's Trash step could not move are merged into the waiting list
// away from the main thread, by key: the main thread's work is the same for 10 of
// them as for 20,000, and an original listed twice is listed once.
TEST_F(RunnerTest, TrashFailuresAreMergedAwayFromTheMainThread) {
    std::map<std::size_t, std::size_t> allocations;
    for (const std::size_t count : {std::size_t{10}, std::size_t{20'000}}) {
        auto job = home.makeJob(1, true);
        job.pendingTrash.emplace();
        for (std::size_t i = 0; i < count; ++i) {
            job.pendingTrash->push_back(
                OriginalFile{"/home/ada/Pictures/photo " + std::to_string(i) + ".jpg", 1000, std::nullopt});
        }
        QueueStore::save(job);
        trashAnswer = TrashResult{};
        trashAnswer.failed = static_cast<int>(count + 1);
        trashAnswer.failedFiles = *job.pendingTrash;
        trashAnswer.failedFiles.push_back(*job.files[0].original);
        trashAnswer.failedFiles.push_back(job.pendingTrash->front());  // twice
        {
            const testing::AllocationCount counted;
            runner->refresh();
            ASSERT_TRUE(runEnds());
            allocations[count] = counted.count();
        }
        EXPECT_EQ(runner->pendingTrash().size(), count + 1);
        EXPECT_EQ(QueueStore::loadPendingTrash().size(), count + 1);
        runner->clearPendingTrash();
        ASSERT_TRUE(settle());
    }
    EXPECT_LT(allocations[20'000], allocations[10] + 1000)
        << allocations[10] << " allocations on the main thread for 10 originals";
}

// While a job waits for the keyring, the idle checks ask the keyring only: the queue
// is read again once it is unlocked.
TEST_F(RunnerTest, TheKeyringWaitDoesNotReadTheQueueAgain) {
    credentials->setLocked(true);
    const auto job = queued(1);
    runner->refresh();
    ASSERT_TRUE(runEnds());
    ASSERT_TRUE(runner->waitsForKeyring());
    // Written without a signal: only a reading of the queue would find it.
    const auto unsignalled = queued(1, "Later");
    passIdleTime();
    passIdleTime();
    EXPECT_EQ(runner->jobs().size(), 1u) << "the queue was read while nothing could start";
    EXPECT_EQ(pipeline.runs(), 0);

    credentials->setLocked(false);
    passIdleTime();
    ASSERT_TRUE(runEnds());
    EXPECT_FALSE(onDisk(job.id));
    EXPECT_FALSE(onDisk(unsignalled.id));
}

// A job runs to its end without the main thread doing any of its steps: what the
// main thread gets is a few summaries, however many files the job has.
TEST_F(RunnerTest, AJobRunsToItsEndWithoutTheMainThread) {
    const auto job = queued(300);
    runner->refresh();
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::filesystem::exists(home.jobFolder(job.id)) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(std::filesystem::exists(home.jobFolder(job.id))) << "the run waited for the main thread";
    EXPECT_LT(main.pending(), 30u) << "steps posted to the main thread for a job of 300 files";
    ASSERT_TRUE(runEnds(60s));
    EXPECT_EQ(runner->doneCount(), 300);
    EXPECT_EQ(notifications, std::vector<std::string>{"Upload complete: Uploaded 300 items to Holiday."});
}

// A run in which every file fails (their staged copies are gone) holds the job and
// its files' errors within a small multiple of its record, as loading it does.
TEST_F(RunnerTest, ARunInWhichEveryFileFailsHoldsASmallMultipleOfItsRecord) {
    QueuedJob job = home.makeJob(1, false);
    job.originalCount = 20'000;
    while (job.files.size() < 20'000) {
        QueuedFile more = job.files[0];
        more.id = Uuid::make();
        more.name = "IMG_" + std::to_string(100'000 + job.files.size()) + ".HEIC";
        more.path = QueuedFile::stagedPath(more.id, more.name);
        job.files.push_back(std::move(more));
    }
    QueueStore::save(job);
    const auto record = static_cast<std::int64_t>(std::filesystem::file_size(home.jobFolder(job.id) / "job.json"));
    const std::int64_t peak = testing::peakBytesOf([&] {
        runner->refresh();
        ASSERT_TRUE(runEnds(120s));
    });
    ASSERT_EQ(runner->jobsNeedingAttention().size(), 1u);
    EXPECT_EQ(runner->jobsNeedingAttention()[0].filesLeft, 19'999u);
    EXPECT_EQ(runner->failedCount(), 19'999);
    EXPECT_EQ(onDisk(job.id)->files.back().error, "The queued copy of this file is missing.");
    EXPECT_LE(peak, 4 * record) << peak << " bytes at the peak of a run of a record of " << record;
}

}  // namespace
}  // namespace kestrum
