#include "queue/background_uploader.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/manual_executor.h"
#include "core/kestrum_error.h"
#include "platform/files/directory.h"
#include "platform/system/app_paths.h"
#include "queue/queue_error.h"
#include "queue/queue_store.h"
#include "support/allocation_count.h"
#include "support/child_processes.h"
#include "support/dev_service.h"
#include "support/fake_credential_store.h"
#include "support/fake_workspace.h"
#include "support/private_mount.h"
#include "support/queue_home.h"
#include "support/temp_dir.h"
#include "support/thrown_by.h"
#include "support/wait_for_posts.h"
#include "runner_fixture.h"

namespace kestrum {
namespace {

using namespace std::chrono_literals;
using testing::FakePipeline;
using testing::FillingDisk;
using testing::QueueHome;
using testing::RunnerTest;
using testing::UnwritableJobFolder;

TEST_F(RunnerTest, AnEmptyQueueQuitsSixSecondsLater) {
    runner->refresh();
    settle();
    passIdleTime(5900ms);
    EXPECT_EQ(quits, 0);
    passIdleTime(100ms);
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(runner->menuBar().isInserted());
}

TEST_F(RunnerTest, JobsThatNeedAttentionKeepTheApplicationRunning) {
    auto job = queued(1);
    job.needsAttention = true;
    QueueStore::save(job);
    runner->refresh();
    settle();
    passIdleTime();
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(runner->menuBar().isInserted());
    EXPECT_EQ(runner->menuBar().symbol(), TrayIcon::attention);
    EXPECT_EQ(pipeline.runs(), 0);
}

// Before quitting, the timer reads the queue again: a job published without a
// signal keeps the application running.
TEST_F(RunnerTest, TheIdleTimerReloadsTheQueueBeforeQuitting) {
    runner->refresh();
    settle();
    auto job = queued(1);
    job.needsAttention = true;
    QueueStore::save(job);
    passIdleTime();
    EXPECT_EQ(quits, 0);
}

TEST_F(RunnerTest, AJobRunsToTheEndAndIsRemoved) {
    auto job = queued(3);
    job.files[0].size = 12'000'000;
    QueueStore::save(job);
    pipeline.set(job.files[0].name, {FakePipeline::Outcome::Kind::succeed, 4'000'000});
    runner->refresh();
    // The queue is read on the worker; its first step starts the run.
    ASSERT_TRUE(testing::waitForPosts(main, 1));
    main.runOne();
    EXPECT_EQ(runner->menuBar().symbol(), TrayIcon::uploading);
    ASSERT_TRUE(runEnds());
    EXPECT_FALSE(std::filesystem::exists(home.jobFolder(job.id)));
    EXPECT_EQ(runner->doneCount(), 3);
    EXPECT_EQ(runner->batchCount(), 3);
    EXPECT_EQ(runner->lastSummary(), "Uploaded 3 items to Holiday (12 MB \u2192 4 MB)");
    EXPECT_EQ(notifications, std::vector<std::string>{"Upload complete: Uploaded 3 items to Holiday (12 MB \u2192 4 MB)."});
    EXPECT_EQ(runner->menuBar().symbol(), TrayIcon::done);
    passIdleTime();
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(runner->lastSummary(), std::nullopt);
}

TEST_F(RunnerTest, FailedFilesKeepTheJobForRetry) {
    auto job = queued(5);
    pipeline.set(job.files[1].name, {FakePipeline::Outcome::Kind::fail, 0, "Network down."});
    pipeline.set(job.files[3].name, {FakePipeline::Outcome::Kind::fail, 0, "Storage full."});
    runner->refresh();
    ASSERT_TRUE(runEnds());
    const auto kept = onDisk(job.id);
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->files.size(), 2u);
    EXPECT_EQ(kept->files[0].error, "Network down.");
    EXPECT_TRUE(kept->needsAttention);
    EXPECT_EQ(kept->lastError, "Network down.");
    // Uploaded files' staged copies are gone; failed ones' stay for Retry.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(std::filesystem::exists(home.jobFolder(job.id) / "files" / job.files[i].id.text()), i == 1 || i == 3)
            << i;
    }
    EXPECT_EQ(runner->lastSummary(), "3 uploaded, 2 failed");
    EXPECT_EQ(notifications, std::vector<std::string>{
                                 "Some files didn't upload: 2 of 5 to Holiday failed. Open the Kestrum menu to retry."});
    EXPECT_EQ(runner->jobsNeedingAttention().size(), 1u);

    // Retry clears the flags and runs only what is left.
    pipeline.set(job.files[1].name, {});
    pipeline.set(job.files[3].name, {});
    runner->retry(job.id);
    ASSERT_TRUE(runEnds());
    EXPECT_FALSE(onDisk(job.id));
    EXPECT_EQ(notifications.back(), "Upload complete: Uploaded 5 items to Holiday.");
}

TEST_F(RunnerTest, WithoutACredentialTheJobWaitsForSignIn) {
    credentials->remove();
    const auto job = queued(2);
    runner->refresh();
    ASSERT_TRUE(runEnds());
    const std::string reason = "Sign in to Kestrum Uploader to finish this upload.";
    EXPECT_EQ(onDisk(job.id)->lastError, reason);
    EXPECT_TRUE(onDisk(job.id)->needsAttention);
    EXPECT_EQ(notifications,
              std::vector<std::string>{"Upload didn't start: " + reason + " Open the Kestrum menu to retry."});
    EXPECT_EQ(runner->batchCount(), 2);
    EXPECT_EQ(runner->doneCount(), 0);
    EXPECT_EQ(pipeline.runs(), 0);
}

// A locked keyring is not a signed-out user: the job waits, unfailed, and the idle
// checks ask the keyring (never prompting again) until it is unlocked; then it runs.
TEST_F(RunnerTest, ALockedKeyringMakesTheJobWaitNotFail) {
    credentials->setLocked(true);
    const auto job = queued(2);
    const auto later = queued(1);
    runner->refresh();
    ASSERT_TRUE(runEnds());
    EXPECT_EQ(pipeline.runs(), 0);
    EXPECT_FALSE(onDisk(later.id)->needsAttention);
    EXPECT_FALSE(onDisk(job.id)->needsAttention);
    EXPECT_FALSE(onDisk(job.id)->lastError);
    EXPECT_EQ(notifications, std::vector<std::string>{"Upload paused: Unlock your keyring to finish this upload."});
    EXPECT_EQ(credentials->unlocks(), 1) << "asked once, not once per job";
    // A wait for the user, not an upload done.
    EXPECT_TRUE(runner->waitsForKeyring());
    EXPECT_TRUE(runner->menuBar().isInserted());
    EXPECT_EQ(runner->menuBar().symbol(), TrayIcon::attention);
    passIdleTime();
    passIdleTime();
    EXPECT_EQ(pipeline.runs(), 0);
    EXPECT_EQ(quits, 0) << "the job waits";
    EXPECT_EQ(credentials->unlocks(), 1) << "never asked again";
    EXPECT_EQ(runner->menuBar().symbol(), TrayIcon::attention);

    // Try Again asks with the prompt; dismissed again, the job goes on waiting.
    runner->askKeyringAgain();
    ASSERT_TRUE(runEnds());
    EXPECT_EQ(credentials->unlocks(), 2);
    EXPECT_TRUE(runner->waitsForKeyring());
    EXPECT_EQ(runner->menuBar().symbol(), TrayIcon::attention);

    credentials->setLocked(false);
    passIdleTime();
    ASSERT_TRUE(runEnds());
    EXPECT_FALSE(runner->waitsForKeyring());
    EXPECT_EQ(runner->menuBar().symbol(), TrayIcon::done);
    EXPECT_EQ(pipeline.runs(), 2);
    EXPECT_FALSE(onDisk(job.id));
    EXPECT_FALSE(onDisk(later.id));
    EXPECT_EQ(notifications.size(), 4u) << "two pauses, two completions";
    passIdleTime();
    EXPECT_EQ(quits, 1);
}

// An upload whose record cannot be written keeps its staged copy, and no other
// file of the job starts: the job waits for the user, saying why (kept in memory,
// as its job.json cannot be written either), and Retry writes what was kept before
// it goes on, so the file is not uploaded again.
TEST_F(RunnerTest, AnUploadThatCannotBeRecordedStopsItsJob) {
    const auto job = queued(2);
    pipeline.set(job.files[0].name, {FakePipeline::Outcome::Kind::hold});
    runner->refresh();
    ASSERT_TRUE(settle([&] { return pipeline.holding(); }));
    // Once the job is read, a folder where the record's file goes: the line and the
    // job's save both fail.
    const auto record = home.jobFolder(job.id) / "finished.jsonl";
    std::filesystem::create_directory(record);
    pipeline.release();
    ASSERT_TRUE(runEnds());
    EXPECT_EQ(runner->doneCount(), 1);
    EXPECT_FALSE(runner->isPaused());
    EXPECT_EQ(pipeline.received(), std::vector<std::string>{job.files[0].name});
    EXPECT_TRUE(std::filesystem::exists(home.jobFolder(job.id) / job.files[0].path));
    EXPECT_NE(home.logText().find("job " + job.shortID() +
                                  " couldn't record an upload, its queued copy is kept: Couldn't save to the upload queue"),
              std::string::npos);
    ASSERT_EQ(runner->jobsNeedingAttention().size(), 1u);
    const auto reason = runner->jobsNeedingAttention()[0].lastError.value_or("");
    EXPECT_TRUE(reason.starts_with("Couldn't save to the upload queue: Couldn't write ")) << reason;
    ASSERT_EQ(notifications.size(), 1u);
    EXPECT_TRUE(notifications[0].starts_with("Some files didn't upload: " + reason)) << notifications[0];
    EXPECT_TRUE(notifications[0].ends_with(" Open the Kestrum menu to retry.")) << notifications[0];
    EXPECT_EQ(runner->menuBar().symbol(), TrayIcon::attention) << "the job waits for Retry";

    // Retry writes what was kept in memory first: the first file is not uploaded again.
    std::filesystem::remove(record);
    runner->retry(job.id);
    ASSERT_TRUE(runEnds());
    EXPECT_EQ(runner->failedCount(), 0);
    EXPECT_EQ(pipeline.received(), (std::vector<std::string>{job.files[0].name, job.files[1].name}));
    EXPECT_FALSE(std::filesystem::exists(home.jobFolder(job.id)));
    EXPECT_EQ(notifications.back(), "Upload complete: Uploaded 2 items to Holiday.");
}

TEST_F(RunnerTest, PauseSavesWhatIsLeftAndResumeGoesOn) {
    const auto job = queued(3);
    pipeline.set(job.files[1].name, {FakePipeline::Outcome::Kind::hold});
    runner->refresh();
    ASSERT_TRUE(settle([&] { return pipeline.holding(); }));
    runner->pause();
    ASSERT_TRUE(runEnds());
    const auto saved = onDisk(job.id);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->files.size(), 2u);  // the first one uploaded; the held and the third stay
    EXPECT_FALSE(saved->needsAttention);
    EXPECT_TRUE(notifications.empty());
    EXPECT_EQ(runner->menuBar().symbol(), TrayIcon::attention) << "the job waits for Resume";
    // The ticker ends with the run; no idle timer follows a pause.
    EXPECT_FALSE(runner->idleDeadline());
    for (int i = 0; i < 2000 && clock.sleepersWaiting() > 0; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(clock.sleepersWaiting(), 0u);

    runner->refresh();  // a refresh while paused starts nothing
    settle();
    EXPECT_FALSE(runner->isRunning());

    pipeline.release();
    runner->resume();
    ASSERT_TRUE(runEnds());
    EXPECT_FALSE(onDisk(job.id));
    EXPECT_EQ(runner->batchCount(), 2);
    EXPECT_EQ(notifications, std::vector<std::string>{"Upload complete: Uploaded 3 items to Holiday."});
    EXPECT_EQ(runner->menuBar().symbol(), TrayIcon::done);
}

// Two programs never run the queue at once: while another holds the runner's lock
// the job waits untouched for the next refresh, and a run holds the lock until it
// has ended.
TEST_F(RunnerTest, WhileAnotherProgramRunsTheQueueTheJobWaits) {
    const auto job = queued(2);
    pipeline.set(job.files[0].name, {FakePipeline::Outcome::Kind::hold});
    auto other = QueueStore::tryLockRunner();
    ASSERT_TRUE(other);
    runner->refresh();
    settle();
    EXPECT_FALSE(runner->isRunning());
    passIdleTime();
    EXPECT_EQ(pipeline.runs(), 0);
    EXPECT_EQ(quits, 0) << "a job is waiting";
    EXPECT_EQ(onDisk(job.id)->files.size(), 2u);

    other.reset();
    runner->refresh();
    ASSERT_TRUE(settle([&] { return pipeline.holding(); }));
    EXPECT_FALSE(QueueStore::tryLockRunner()) << "held while the run lasts";
    pipeline.release();
    ASSERT_TRUE(runEnds());
    EXPECT_FALSE(onDisk(job.id));
    EXPECT_EQ(pipeline.runs(), 1);
    EXPECT_TRUE(QueueStore::tryLockRunner()) << "let go once the run has ended";
}

// The other program emptied the queue while this one waited: it quits as usual.
TEST_F(RunnerTest, AQueueEmptiedByAnotherRunnerEndsTheWait) {
    const auto job = queued(1);
    const auto other = QueueStore::tryLockRunner();
    ASSERT_TRUE(other);
    runner->refresh();
    settle();
    QueueStore::remove(job.id);
    passIdleTime();
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(pipeline.runs(), 0);
}

// A background launch that found the lock taken looks again at each idle check:
// it runs what the other program left once the lock is free, and quits once the
// other program has emptied the queue.
TEST_F(RunnerTest, AWaitForTheLockEndsAtTheIdleCheck) {
    const auto left = queued(1);
    auto other = QueueStore::tryLockRunner();
    ASSERT_TRUE(other);
    runner->refresh();
    settle();
    passIdleTime();
    passIdleTime();
    EXPECT_EQ(pipeline.runs(), 0);
    EXPECT_EQ(quits, 0);
    other.reset();  // the other program ended with the job still queued
    passIdleTime();
    ASSERT_TRUE(runEnds());
    EXPECT_EQ(pipeline.runs(), 1);
    EXPECT_FALSE(onDisk(left.id));
    passIdleTime();
    EXPECT_EQ(quits, 1);

    const auto emptied = queued(1);
    other = QueueStore::tryLockRunner();
    ASSERT_TRUE(other);
    runner->refresh();
    settle();
    passIdleTime();
    EXPECT_EQ(quits, 1);
    QueueStore::remove(emptied.id);  // the other program uploaded it, and still runs
    passIdleTime();
    EXPECT_EQ(quits, 2);
    EXPECT_EQ(pipeline.runs(), 1);
}

// A job handed over at any step of a run (the queue-changed signal arriving while
// the run loop reads the queue for the last time, or while the run ends) is taken
// up: by this run, or by the next one that the run's end starts.
TEST_F(RunnerTest, AJobHandedOverAtAnyStepOfARunIsTakenUp) {
    int at = 0;
    for (;; ++at) {
        const auto first = queued(1, "First");
        std::optional<QueuedJob> second;
        const int runsBefore = pipeline.runs();
        refreshAndStart();
        const int steps = stepThroughRuns([&](int step) {
            if (step != at) return;
            second = queued(1, "Second");
            runner->queueChangedHandler()();
        });
        // A run the end of this one started is followed to its end too.
        ASSERT_TRUE(runEnds());
        if (!second) break;  // past the run's last step: every step was tried
        EXPECT_FALSE(runner->isRunning());
        EXPECT_FALSE(onDisk(first.id)) << at;
        EXPECT_FALSE(onDisk(second->id)) << "handed over before step " << at << " of " << steps;
        EXPECT_EQ(pipeline.runs() - runsBefore, 2) << at;
        EXPECT_EQ(notifications.back(), "Upload complete: Uploaded 1 item to Second.") << at;
        if (HasFailure()) return;
    }
    EXPECT_GE(at, 5) << "a run takes more steps than that";
}

// Jobs handed over at random moments around the end of a run, several at one step
// at times, each through the queue-changed signal: every one uploads, once.
TEST_F(RunnerTest, JobsHandedOverAroundTheEndOfARunAllUpload) {
    const auto probe = queued(2);
    refreshAndStart();
    const int runSteps = stepThroughRuns([](int) {});
    ASSERT_TRUE(settle());
    ASSERT_FALSE(onDisk(probe.id));
    for (unsigned seed = 1; seed <= 20; ++seed) {
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> moment(runSteps - 5, runSteps + 1);
        std::vector<int> moments(std::uniform_int_distribution<int>(1, 3)(random));
        for (auto& each : moments) each = moment(random);
        std::vector<QueuedJob> handed;
        auto handOver = [&](int step) {
            for (const int each : moments) {
                if (each != step) continue;
                handed.push_back(queued(1, "Job " + std::to_string(handed.size())));
                runner->queueChangedHandler()();
            }
        };
        const int runsBefore = pipeline.runs();
        const auto first = queued(2);
        refreshAndStart();
        int step = stepThroughRuns(handOver);
        // Moments past the end: the run has ended, and the signal starts another.
        while (handed.size() < moments.size()) {
            handOver(step++);
            stepThroughRuns([](int) {});
        }
        ASSERT_TRUE(runEnds());
        EXPECT_FALSE(onDisk(first.id)) << "seed " << seed;
        for (const auto& job : handed) EXPECT_FALSE(onDisk(job.id)) << "seed " << seed;
        EXPECT_EQ(pipeline.runs() - runsBefore, static_cast<int>(moments.size()) + 1) << "seed " << seed << ": each job once";
        if (HasFailure()) return;
    }
}

// "Open Folder" hands the first waiting original's folder to the workspace, which
// checks it; nothing while no original waits.
TEST_F(RunnerTest, OpenFolderGoesThroughTheWorkspace) {
    auto workspace = std::make_shared<testing::FakeWorkspace>();
    runner->workspace = workspace;
    runner->openFilesAndFoldersSettings();
    EXPECT_TRUE(workspace->opened.empty());

    const auto folder = home.outside() / "-Holiday photos";
    std::filesystem::create_directories(folder);
    runner->addPendingTrash({OriginalFile{(folder / "a.jpg").string(), 1, std::nullopt},
                             OriginalFile{(home.outside() / "b.jpg").string(), 1, std::nullopt}},
                            true);
    settle();
    runner->openFilesAndFoldersSettings();
    EXPECT_EQ(workspace->opened, std::vector<std::string>{folder.string()});

    std::filesystem::remove(folder);
    EXPECT_EQ(testing::thrownBy<WorkspaceError>([&] { runner->openFilesAndFoldersSettings(); }).code(),
              WorkspaceErrorCode::refusedAddress);
    EXPECT_EQ(workspace->opened.size(), 1u);
}

// Resume while the paused run is still ending: the queue goes on once it has ended.
TEST_F(RunnerTest, ResumeWhileThePausedRunWindsDown) {
    const auto job = queued(2);
    pipeline.set(job.files[0].name, {FakePipeline::Outcome::Kind::hold});
    runner->refresh();
    ASSERT_TRUE(settle([&] { return pipeline.holding(); }));
    pipeline.release();
    runner->pause();
    runner->resume();  // the run has not ended yet: nothing starts now
    ASSERT_TRUE(settle([&] { return !onDisk(job.id).has_value() && !runner->isRunning(); }));
    EXPECT_EQ(notifications.size(), 1u);
}

TEST_F(RunnerTest, JobsRunOneAtATimeInCreationOrder) {
    auto later = queued(1, "Later");
    auto earlier = queued(1, "Earlier");
    earlier.createdAt = later.createdAt - 1min;
    QueueStore::save(earlier);
    pipeline.set(earlier.files[0].name, {FakePipeline::Outcome::Kind::hold});
    runner->refresh();
    ASSERT_TRUE(settle([&] { return pipeline.holding(); }));
    EXPECT_EQ(pipeline.received(), std::vector<std::string>{earlier.files[0].name});
    EXPECT_EQ(runner->activeJob()->id, earlier.id);
    EXPECT_EQ(runner->waitingJobs().size(), 1u);
    runner->discard(earlier.id);  // the running job cannot be discarded
    EXPECT_TRUE(onDisk(earlier.id));
    pipeline.release();
    ASSERT_TRUE(runEnds());
    EXPECT_EQ(notifications, (std::vector<std::string>{"Upload complete: Uploaded 1 item to Earlier.",
                                                       "Upload complete: Uploaded 1 item to Later."}));
}

TEST_F(RunnerTest, RetryAndDiscard) {
    auto job = queued(1);
    job.needsAttention = true;
    job.lastError = "Network down.";
    job.files[0].error = "Network down.";
    QueueStore::save(job);
    runner->pause();
    runner->retry(Uuid::make());  // not in the queue: nothing
    EXPECT_TRUE(onDisk(job.id)->needsAttention);
    runner->retry(job.id);  // while paused: flags cleared, no run
    settle();
    EXPECT_FALSE(onDisk(job.id)->needsAttention);
    EXPECT_FALSE(onDisk(job.id)->files[0].error);
    EXPECT_FALSE(runner->isRunning());

    runner->discard(job.id);  // the last job, while paused: the idle timer starts
    settle();
    EXPECT_FALSE(onDisk(job.id));
    passIdleTime();
    EXPECT_EQ(quits, 1);
}

// A file whose record does not name its own staged copy fails with a clear
// error; nothing of it is read, and the other files go up.
TEST_F(RunnerTest, AHostileFileRecordFailsOnlyThatFile) {
    auto job = queued(2);
    job.files[0].path = "files/" + job.files[0].id.text() + "/../../../../outside/secret.txt";
    QueueStore::save(job);
    runner->refresh();
    ASSERT_TRUE(runEnds());
    EXPECT_EQ(pipeline.received(), std::vector<std::string>{job.files[1].name});
    const auto kept = onDisk(job.id);
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->files.size(), 1u);
    EXPECT_EQ(kept->files[0].error, QueueError::invalidStagedPath().description());
    EXPECT_EQ(runner->failedCount(), 1);
}

TEST_F(RunnerTest, UploadedOriginalsGoToTheTrashAndFailuresWaitForTryAgain) {
    auto job = home.makeJob(3, true);
    job.destinationName = "Holiday";
    QueueStore::save(job);
    trashAnswer.trashed = 2;
    trashAnswer.failed = 1;
    trashAnswer.failedFiles = {*job.files[2].original};
    trashAnswer.permissionDenied = true;
    runner->refresh();
    ASSERT_TRUE(runEnds());
    ASSERT_EQ(trashCalls.size(), 1u);
    EXPECT_EQ(trashCalls[0].size(), 3u);
    EXPECT_EQ(runner->pendingTrash(), std::vector<OriginalFile>{*job.files[2].original});
    EXPECT_TRUE(runner->pendingTrashNeedsPermission());
    EXPECT_EQ(QueueStore::loadPendingTrash(), runner->pendingTrash());
    ASSERT_EQ(notifications.size(), 1u);
    EXPECT_EQ(notifications[0],
              "Upload complete: Uploaded 3 items to Holiday. 2 original files moved to the Trash; 1 couldn't be moved to "
              "the Trash because the system hasn't allowed Kestrum Uploader to access that folder. Give your account "
              "write access to that folder, then choose Try Again in the Kestrum menu.");
    EXPECT_EQ(runner->menuBar().symbol(), TrayIcon::attention);
    passIdleTime();
    EXPECT_EQ(quits, 0);  // originals wait for the Trash

    runner->clearPendingTrash();  // "Keep Files"
    settle();
    EXPECT_FALSE(std::filesystem::exists(home.caches() / "PendingTrash.json"));
    passIdleTime();
    EXPECT_EQ(quits, 1);
}

// A job's Trash failures merged while Try Again runs are not lost, and a second
// Try Again does not move the same originals again.
TEST_F(RunnerTest, TryAgainLosesNoOriginalMergedMeanwhile) {
    const OriginalFile first{"/home/u/a.jpg", 1, std::nullopt};
    const OriginalFile second{"/home/u/b.jpg", 2, std::nullopt};
    QueueStore::savePendingTrash({first});
    std::mutex gate;
    std::condition_variable_any opened;
    bool open = false;
    runner->moveToTrash = [&](const std::vector<OriginalFile>& originals) {
        trashCalls.push_back(originals);
        std::unique_lock lock(gate);
        opened.wait(lock, [&] { return open; });
        TrashResult moved;
        moved.trashed = static_cast<int>(originals.size());
        return moved;
    };
    runner->retryPendingTrash();
    settle([&] { return trashCalls.size() == 1; });
    runner->retryPendingTrash();
    runner->addPendingTrash({second}, false);
    {
        std::lock_guard lock(gate);
        open = true;
    }
    opened.notify_all();
    settle([&] { return runner->lastTrash().has_value(); });
    EXPECT_EQ(trashCalls.size(), 1u);
    EXPECT_EQ(runner->pendingTrash(), std::vector<OriginalFile>{second});
    EXPECT_EQ(QueueStore::loadPendingTrash(), std::vector<OriginalFile>{second});
}

// The notification tells what the Trash step, then the Photos step, did; a job
// that asked for removal with nothing to remove only logs it.
TEST_F(RunnerTest, TheNotificationTellsWhatWasRemoved) {
    auto job = home.makeJob(3, true);
    job.destinationName = "Holiday";
    job.files[2].original.reset();
    job.files[2].match = PhotosMatch{"IMG_3", std::nullopt, false, false, 4032, 3024, std::nullopt};
    QueueStore::save(job);
    trashAnswer.trashed = 2;
    std::vector<std::vector<PhotosMatch>> photoCalls;
    runner->removeFromPhotos = [&](const std::vector<PhotosMatch>& matches) {
        photoCalls.push_back(matches);
        return PhotosRemovalResult{1, 0, false, std::nullopt};
    };
    runner->refresh();
    ASSERT_TRUE(runEnds());
    EXPECT_EQ(photoCalls, std::vector<std::vector<PhotosMatch>>{{*job.files[2].match}});
    EXPECT_EQ(notifications, std::vector<std::string>{"Upload complete: Uploaded 3 items to Holiday. 2 original files "
                                                      "moved to the Trash. 1 moved from your Pictures and Videos folders "
                                                      "to the Trash."});
    EXPECT_EQ(runner->lastTrash()->trashed, 2);
    EXPECT_EQ(runner->lastRemoval()->removed, 1);

    // Removal asked, but no file had anything to remove.
    auto plain = queued(2);
    plain.removeFromPhotos = true;
    QueueStore::save(plain);
    runner->refresh();
    ASSERT_TRUE(runEnds());
    EXPECT_EQ(trashCalls.size(), 1u);
    EXPECT_EQ(runner->lastTrash(), std::nullopt);
    EXPECT_NE(home.logText().find("job " + plain.shortID() + " asked for removal but nothing was pending (uploaded=2)"),
              std::string::npos);
}

// The new folder is made on the service before the first upload and recorded, so
// every file goes into it and a job continued later makes no second one.
TEST_F(RunnerTest, ANewFolderIsMadeOnceBeforeTheUploads) {
    testing::DevService service;
    signInTo(service);
    const auto job = queuedIntoNewFolder(1, "Holiday", "Trip");
    pipeline.set(job.files[0].name, {FakePipeline::Outcome::Kind::hold});
    runner->refresh();
    ASSERT_TRUE(settle([&] { return pipeline.holding(); }));
    const auto recorded = onDisk(job.id);
    ASSERT_TRUE(recorded && recorded->folderID);
    EXPECT_EQ(recorded->newFolderName, std::nullopt);
    EXPECT_EQ(recorded->destinationName, "Trip");
    EXPECT_EQ(pipeline.parentIDs(), std::vector<std::optional<std::int64_t>>{recorded->folderID});
    const auto folders = service.folders();
    ASSERT_FALSE(folders.empty());
    EXPECT_EQ(folders.back()["name"], "Trip");
    EXPECT_EQ(folders.back()["parent_id"], 1);
    pipeline.release();
    ASSERT_TRUE(runEnds());

    // A refused credential: the job waits for a new sign-in.
    auto refused = queued(1);
    refused.newFolderName = "Later";
    QueueStore::save(refused);
    credentials->write("not-the-key");
    runner->refresh();
    ASSERT_TRUE(runEnds());
    const std::string reason = "Your Kestrum session has ended. Sign in again, then retry.";
    EXPECT_EQ(onDisk(refused.id)->lastError, reason);
    EXPECT_EQ(onDisk(refused.id)->newFolderName, "Later");
    EXPECT_EQ(notifications.back(), "Upload didn't start: " + reason + " Open the Kestrum menu to retry.");

    // One 500 from the service: the job needs Retry, and the notification says so.
    credentials->write(service.accounts().apiKey);
    service.addFault({{"server", "api"}, {"method", "POST"}, {"path", "/api/v1/folders"},
                      {"action", {{"status", 500}, {"json", {{"message", "Boom"}}}}}, {"times", 1}});
    auto broken = queued(1);
    broken.newFolderName = "Broken";
    QueueStore::save(broken);
    runner->refresh();
    ASSERT_TRUE(runEnds());
    const auto kept = onDisk(broken.id);
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->needsAttention);
    EXPECT_EQ(kept->lastError, "Couldn't create the folder Broken: Boom (HTTP 500)");
    EXPECT_EQ(notifications.back(),
              "Upload didn't start: Couldn't create the folder Broken: Boom (HTTP 500). Open the Kestrum menu to retry.");
    EXPECT_EQ(runner->menuBar().symbol(), TrayIcon::attention);
}

// A full disk in the middle of a job into a new folder: no upload starts that could
// not be recorded, the job pauses saying so, and Resume (once there is room) goes
// on without repeating an upload or making the folder again.
TEST_F(RunnerTest, AFullDiskPausesTheJobAndResumeRepeatsNothing) {
    testing::DevService service;
    signInTo(service);
    // 0: the new folder's id cannot be written; 1: the first file's record cannot; 3: the third file's.
    for (const int records : {0, 1, 3}) {
        const std::string name = "Trip " + std::to_string(records);
        const auto job = queuedIntoNewFolder(5, name, name);
        const auto before = pipeline.received().size();
        const auto runsBefore = pipeline.runs();
        notifications.clear();
        FillingDisk disk(records);
        runner->refresh();
        ASSERT_TRUE(runEnds());
        EXPECT_TRUE(runner->isPaused()) << records;
        // The file whose record failed was uploaded; none after it started.
        const auto started = static_cast<std::size_t>(records == 0 ? 0 : records);
        EXPECT_EQ(pipeline.received().size() - before, started) << records;
        EXPECT_EQ(notifications,
                  std::vector<std::string>{"Upload paused: Couldn't save to the upload queue: the disk is full. "
                                           "Uploads go on when you choose Resume."})
            << records;

        // Still full: Resume pauses again and starts nothing.
        runner->resume();
        settle();
        EXPECT_TRUE(runner->isPaused());
        EXPECT_EQ(pipeline.received().size() - before, started);

        disk.end();
        runner->resume();
        ASSERT_TRUE(runEnds());
        EXPECT_FALSE(runner->isPaused());
        EXPECT_FALSE(onDisk(job.id)) << records;
        const auto received = pipeline.received();
        const std::set<std::string> once(received.begin() + static_cast<std::ptrdiff_t>(before), received.end());
        EXPECT_EQ(received.size() - before, 5u) << records << ": an upload was repeated";
        EXPECT_EQ(once.size(), 5u) << records;
        int made = 0;
        for (const auto& folder : service.folders()) made += folder["name"] == name;
        EXPECT_EQ(made, 1) << records;
        const auto parents = pipeline.parentIDs();
        EXPECT_EQ(parents.back(), parents[static_cast<std::size_t>(runsBefore)]) << records;
        EXPECT_EQ(notifications.back(), "Upload complete: Uploaded 5 items to " + name + ".");
    }
}

// A write that fails for another reason than a full disk stops only its own job,
// whichever write it was: that job needs attention saying why (kept in memory when
// its record cannot be written either), the user is told, the queue is not paused
// and the next job runs. A queue change or a Retry while the folder still cannot be
// written runs nothing; Retry once it can goes on without uploading a file again or
// making the folder again.
TEST_F(RunnerTest, AWriteFailureOtherThanAFullDiskStopsOnlyItsJob) {
    testing::DevService service;
    signInTo(service);
    struct Case {
        std::string name;
        std::set<std::string> failing;  // entries of the job's folder that cannot be written; all when empty
        bool newFolder;
        std::size_t uploadedFirst;  // files of the job uploaded before it stopped
    };
    for (const auto& [name, failing, newFolder, uploadedFirst] :
         {Case{"converted", {}, false, 0}, Case{"upload record", {"job.json", "finished.jsonl"}, false, 1},
          Case{"new folder", {"job.json", "finished.jsonl"}, true, 0}}) {
        auto stuck = queued(3, "Stuck " + name);
        for (auto& file : stuck.files) file.name = name + " " + file.name;
        if (newFolder) {
            stuck.newFolderName = "Stuck " + name;
            stuck.folderID = 1;  // the demo user's Photos
        }
        QueueStore::save(stuck);
        auto other = queued(1, "Other " + name);
        other.files[0].name = "other " + name;
        other.createdAt = stuck.createdAt + 1s;
        QueueStore::save(other);
        const auto before = pipeline.received().size();
        notifications.clear();
        UnwritableJobFolder unwritable(home.jobFolder(stuck.id), failing);

        runner->refresh();
        ASSERT_TRUE(runEnds()) << name;
        EXPECT_FALSE(runner->isPaused()) << name;
        EXPECT_FALSE(onDisk(other.id)) << name << ": the other job ran";
        auto received = pipeline.received();
        received.erase(received.begin(), received.begin() + static_cast<std::ptrdiff_t>(before));
        ASSERT_EQ(received.size(), uploadedFirst + 1) << name;
        EXPECT_EQ(received.back(), "other " + name);
        ASSERT_EQ(runner->jobsNeedingAttention().size(), 1u) << name;
        EXPECT_EQ(runner->jobsNeedingAttention()[0].id, stuck.id) << name;
        const auto reason = runner->jobsNeedingAttention()[0].lastError.value_or("");
        EXPECT_TRUE(reason.starts_with("Couldn't save to the upload queue: Couldn't write ")) << reason;
        EXPECT_NE(reason.find("Permission denied"), std::string::npos) << reason;
        EXPECT_EQ(runner->menuBar().symbol(), TrayIcon::attention) << name;
        ASSERT_EQ(notifications.size(), 2u) << name;
        EXPECT_TRUE(notifications[0].ends_with(": " + reason + " Open the Kestrum menu to retry.")) << notifications[0];
        EXPECT_EQ(notifications[1], "Upload complete: Uploaded 1 item to Other " + name + ".");

        // Nothing runs it again while its folder cannot be written.
        runner->queueChangedHandler()();
        ASSERT_TRUE(runEnds());
        runner->retry(stuck.id);
        ASSERT_TRUE(runEnds());
        EXPECT_EQ(pipeline.received().size() - before, uploadedFirst + 1) << name;
        EXPECT_EQ(runner->jobsNeedingAttention().size(), 1u) << name;

        unwritable.end();
        runner->retry(stuck.id);
        ASSERT_TRUE(runEnds());
        EXPECT_FALSE(onDisk(stuck.id)) << name;
        EXPECT_TRUE(runner->jobsNeedingAttention().empty()) << name;
        const auto all = pipeline.received();
        std::map<std::string, int> times;
        for (auto it = all.begin() + static_cast<std::ptrdiff_t>(before); it != all.end(); ++it) ++times[*it];
        for (const auto& file : stuck.files) EXPECT_EQ(times[file.name], 1) << name << ": " << file.name;
        int made = 0;
        for (const auto& folder : service.folders()) made += folder["name"] == "Stuck " + name;
        EXPECT_EQ(made, newFolder ? 1 : 0) << name;
        EXPECT_EQ(notifications.back(), "Upload complete: Uploaded 3 items to Stuck " + name + ".");
    }
}

// A job folder this user cannot write into, as a restored backup or a shared home
// leaves one owned by another user: that job needs attention saying why, and the
// user's other job runs.
TEST_F(RunnerTest, AJobFolderThatCannotBeWrittenStopsOnlyThatJob) {
    const auto stuck = queued(2, "Stuck");
    auto other = queued(1, "Other");
    other.files[0].name = "other.jpg";
    other.createdAt = stuck.createdAt + 1s;
    QueueStore::save(other);
    const testing::UnwritableFolder unwritable(home.jobFolder(stuck.id));
    if (unwritable.unavailable()) GTEST_SKIP() << *unwritable.unavailable();
    runner->refresh();
    ASSERT_TRUE(runEnds());
    EXPECT_FALSE(runner->isPaused());
    EXPECT_EQ(pipeline.received(), std::vector<std::string>{"other.jpg"});
    EXPECT_FALSE(onDisk(other.id));
    ASSERT_EQ(runner->jobsNeedingAttention().size(), 1u);
    const auto reason = runner->jobsNeedingAttention()[0].lastError.value_or("");
    EXPECT_TRUE(reason.starts_with("Couldn't save to the upload queue: Couldn't write ")) << reason;
    ASSERT_EQ(notifications.size(), 2u);
    EXPECT_TRUE(notifications[0].ends_with(": " + reason + " Open the Kestrum menu to retry.")) << notifications[0];
    EXPECT_EQ(notifications[1], "Upload complete: Uploaded 1 item to Other.");
}

// The queue is read on a worker, at a refresh and at a Retry: what the main thread
// does of it is the same for a job of 10 files as for one of 20,000.
TEST_F(RunnerTest, TheMainThreadDoesNoPerFileWorkWhenTheQueueIsRead) {
    runner->pause();  // Retry then clears the job's flags without a run
    std::map<std::size_t, std::pair<std::size_t, std::size_t>> allocations;
    for (const std::size_t files : {std::size_t{10}, std::size_t{20'000}}) {
        QueuedJob job = home.makeJob(1, false);
        job.needsAttention = true;
        job.lastError = "Network down.";
        job.originalCount = static_cast<std::int64_t>(files);
        while (job.files.size() < files) {
            QueuedFile more = job.files[0];
            more.id = Uuid::make();
            more.path = QueuedFile::stagedPath(more.id, more.name);
            job.files.push_back(std::move(more));
        }
        QueueStore::save(job);
        {
            const testing::AllocationCount count;
            runner->refresh();
            ASSERT_TRUE(settle([&] { return runner->jobsNeedingAttention().size() == 1; }));
            allocations[files].first = count.count();
        }
        {
            const testing::AllocationCount count;
            runner->retry(job.id);
            ASSERT_TRUE(settle([&] { return runner->jobsNeedingAttention().empty() && runner->jobs().size() == 1; }));
            allocations[files].second = count.count();
        }
        QueueStore::remove(job.id);
        runner->refresh();
        ASSERT_TRUE(settle([&] { return runner->jobs().empty(); }));
    }
    EXPECT_LT(allocations[20'000].first, allocations[10].first + 1000)
        << "refresh: " << allocations[10].first << " allocations for 10 files";
    EXPECT_LT(allocations[20'000].second, allocations[10].second + 1000)
        << "Retry: " << allocations[10].second << " allocations for 10 files";
}

// A link planted in place of the job's "converted" folder: conversion outputs still
// go into the job's own folder, never where the link points. A staged copy is read
// as its check found it.
TEST_F(RunnerTest, LinksPlantedInTheJobFolderAreNeverFollowed) {
    const auto job = queued(1);
    const auto elsewhere = home.outside() / "elsewhere";
    testing::writeFile(elsewhere / "secret", "private");
    std::filesystem::create_directory_symlink(elsewhere, home.jobFolder(job.id) / "converted");
    std::filesystem::path written;
    runner->pipeline = [&, fake = pipeline.function()](UploadItemStream& items, const UploadContext& context,
                                                        UploadObserver& observer, std::stop_token stop) {
        // As a converter writes its output.
        written = context.workDirectory / "converted-1" / "out.jpg";
        std::filesystem::create_directories(written.parent_path());
        testing::writeFile(written, "converted");
        EXPECT_TRUE(std::filesystem::exists(home.jobFolder(job.id) / "converted/converted-1/out.jpg"));
        // The staged copy is read through what its check opened, whatever is put at its name later.
        ASSERT_TRUE(context.openStagedCopy);
        const auto staged = home.jobFolder(job.id) / job.files[0].path;
        const std::string contents = testing::readFile(staged);
        const auto [path, held] = context.openStagedCopy(UploadItem{job.files[0].id, staged, job.files[0].name, 0, {}});
        std::filesystem::rename(staged, staged.string() + ".moved");
        std::filesystem::create_symlink(elsewhere / "secret", staged);
        EXPECT_EQ(testing::readFile(path), contents);
        std::filesystem::remove(staged);
        std::filesystem::rename(staged.string() + ".moved", staged);
        fake(items, context, observer, stop);
    };
    runner->refresh();
    ASSERT_TRUE(runEnds());
    EXPECT_FALSE(written.empty());
    // Only what the test put there.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(elsewhere), std::filesystem::directory_iterator()), 1);
    EXPECT_EQ(notifications.back(), "Upload complete: Uploaded 1 item to Holiday.");
}

// A job whose record cannot be saved is not taken again in a loop: no second
// upload, no second notification; it waits for the user, even after a queue-changed
// signal or Resume. Run as an ordinary user, since root passes every permission check.
const testing::ChildBody heldBackJob("RunnerHeldBack.job", [](const nlohmann::json& given) {
    const bool withFailure = given.at("withFailure").get<bool>();
    QueueHome home;
    auto credentials = std::make_shared<testing::FakeCredentialStore>();
    SettingsStore settings(SettingsFile(*AppPaths::configHome() / "kestrum-uploader/settings.json"), credentials);
    settings.setCredential("demo-key", settings.serverURL());
    settings.setUploadBackend(UploadBackend{"kestrum-s3", "s3", true}, settings.serverURL());
    ManualExecutor main;
    FakePipeline pipeline;
    std::vector<std::string> notifications;
    const auto job = home.makeJob(1, false);
    QueueStore::save(job);
    if (withFailure) pipeline.set(job.files[0].name, {FakePipeline::Outcome::Kind::fail, 0, "Network down."});
    std::filesystem::create_directory(home.jobFolder(job.id) / "converted");
    chmod(home.jobFolder(job.id).c_str(), 0555);
    {
        BackgroundUploader runner(settings, main);
        runner.pipeline = pipeline.function();
        runner.postNotification = [&](const std::string& title, const std::string&) {
            notifications.push_back(title);
        };
        // Done once nothing runs and the queue's files are not being read or written.
        auto settled = [&](const std::function<bool()>& also) {
            return testing::settle(main, [&] {
                return !runner.isRunning() && !runner.queueWorkPending() && also();
            }, std::chrono::seconds(60));
        };
        runner.refresh();
        if (!settled([&] { return notifications.size() == 1; })) throw std::runtime_error("never settled");
        if (pipeline.runs() != 1) throw std::runtime_error("ran " + std::to_string(pipeline.runs()) + " times");
        if (withFailure) {
            // Its failed file makes it wait for Retry, though that could not be written.
            runner.queueChangedHandler()();
            if (!settled([] { return true; })) throw std::runtime_error("never settled after a signal");
            if (pipeline.runs() != 1 || runner.jobsNeedingAttention().size() != 1) {
                throw std::runtime_error("taken again after a signal");
            }
        } else {
            // Its upload could not be recorded: the job waits for the user, not the queue.
            if (runner.isPaused()) throw std::runtime_error("paused");
            if (runner.jobsNeedingAttention().size() != 1) throw std::runtime_error("not waiting for the user");
            runner.queueChangedHandler()();
            runner.resume();
            if (!settled([] { return true; })) throw std::runtime_error("never settled after Resume");
            if (pipeline.runs() != 1) throw std::runtime_error("ran again unrecorded");
        }
        if (notifications.size() != 1) throw std::runtime_error("notified again");
        runner.pause();
        testing::settle(main, [&] { return !runner.queueWorkPending(); });
    }
    chmod(home.jobFolder(job.id).c_str(), 0755);
});

TEST(RunnerHeldBack, AJobWhoseRecordCannotChangeIsNotRunAgainInALoop) {
    for (const bool withFailure : {false, true}) {
        EXPECT_TRUE(testing::runAsOrdinaryUser(heldBackJob, {{"withFailure", withFailure}}))
            << (withFailure ? "a failed file" : "all uploaded");
    }
}

TEST(RunnerFigures, ProgressAndSpeed) {
    EXPECT_EQ(BackgroundUploader::progressFraction(0.5, 1, 1, 0), 0);
    EXPECT_DOUBLE_EQ(BackgroundUploader::progressFraction(0.5, 1, 1, 3), 2.5 / 3);
    EXPECT_EQ(BackgroundUploader::progressFraction(3, 1, 1, 3), 1);
    // The first sample is taken as it comes; later ones are blended 0.4 new, 0.6 old.
    EXPECT_DOUBLE_EQ(BackgroundUploader::smoothedRate(0, 3000, 1000, 2.0), 1000);
    EXPECT_DOUBLE_EQ(BackgroundUploader::smoothedRate(1000, 5000, 3000, 1.0), 0.4 * 2000 + 0.6 * 1000);
    // Bytes that left the board (a failed file) make the raw rate 0, never negative.
    EXPECT_DOUBLE_EQ(BackgroundUploader::smoothedRate(1000, 2000, 5000, 1.0), 600);

    QueuedJob job;
    EXPECT_EQ(BackgroundUploader::bytesText(job), std::nullopt);
    job.originalBytes = 12'000'000;
    job.uploadedBytes = 4'000'000;
    EXPECT_EQ(BackgroundUploader::bytesText(job), "12 MB \u2192 4 MB");
    job.uploadedBytes = 12'000'000;
    EXPECT_EQ(BackgroundUploader::bytesText(job), std::nullopt);
    job.uploadedBytes = 0;
    EXPECT_EQ(BackgroundUploader::bytesText(job), std::nullopt);
}

TEST(RunnerFigures, TheTrayHearsOfRealChangesOnly) {
    MenuBarState state;
    int heard = 0;
    state.subscribe([&] { ++heard; });
    state.set(false, TrayIcon::uploading);
    EXPECT_EQ(heard, 0);
    state.set(true, TrayIcon::uploading);
    state.set(true, TrayIcon::uploading);
    state.set(true, TrayIcon::done);
    EXPECT_EQ(heard, 2);
}

}  // namespace
}  // namespace kestrum
