// A job handed to the queue is a job only once its job.json is written; what a
// killed share left half-staged is removed by the next clean-up, and nothing else is.
#include "queue/job_staging.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "queue/queue_store.h"
#include "support/queue_home.h"
#include "support/temp_dir.h"

namespace kestrum {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::readFile;
using testing::writeFile;

QueuedJob jobOf(const JobStaging& staging, std::vector<QueuedFile> files) {
    QueuedJob job;
    job.id = staging.jobID();
    job.createdAt = std::chrono::system_clock::now();
    job.destinationName = "My Files";
    job.originalCount = static_cast<std::int64_t>(files.size());
    job.files = std::move(files);
    return job;
}

TEST(JobStaging, AJobAppearsWhenPublishedWithItsFilesInPlace) {
    testing::QueueHome home;
    const fs::path scratch = home.caches() / "Shares/KestrumShare-1";
    writeFile(home.outside() / "a.txt", "alpha");
    writeFile(scratch / "copy/b.txt", "bravo");
    const UploadItem a{Uuid::make(), home.outside() / "a.txt", "a.txt", 5, home.outside() / "a.txt"};
    const UploadItem b{Uuid::make(), scratch / "copy/b.txt", "b.txt", 5, std::nullopt};

    JobStaging staging = JobStaging::begin(Uuid::make(), scratch);
    EXPECT_EQ(staging.filesDirectory(), home.jobFolder(staging.jobID()) / "files");
    EXPECT_FALSE(fs::exists(scratch / ("job-" + staging.jobID().text())));  // renamed into the queue
    const QueuedFile copied = staging.stage(a, false);
    const QueuedFile moved = staging.stage(b, true);
    EXPECT_TRUE(QueueStore::loadAll().empty());  // not yet a job
    JobStaging::removeAbandoned();                // nor abandoned: its share is staging
    EXPECT_TRUE(fs::exists(staging.filesDirectory()));

    staging.publish(jobOf(staging, {copied, moved}));
    const auto jobs = QueueStore::loadAll();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(readFile(QueueStore::stagedFile(jobs[0].id, jobs[0].files[0])), "alpha");
    EXPECT_EQ(readFile(QueueStore::stagedFile(jobs[0].id, jobs[0].files[1])), "bravo");
    EXPECT_TRUE(fs::exists(home.outside() / "a.txt"));
    EXPECT_FALSE(fs::exists(scratch / "copy/b.txt"));
    JobStaging::removeAbandoned();
    EXPECT_EQ(QueueStore::loadAll().size(), 1u);
}

TEST(JobStaging, TheCleanUpTakesOnlyWhatNobodyIsStaging) {
    testing::QueueHome home;
    writeFile(home.outside() / "a.txt", "alpha");
    const UploadItem a{Uuid::make(), home.outside() / "a.txt", "a.txt", 5, std::nullopt};

    // A share that died while staging: its lock went with it.
    Uuid dead;
    {
        JobStaging staging = JobStaging::begin(Uuid::make(), std::nullopt);  // made in place
        staging.stage(a, false);
        dead = staging.jobID();
    }
    std::optional<JobStaging> live = JobStaging::begin(Uuid::make(), home.caches() / "Shares/x");
    live->stage(a, false);
    // A folder without a lock (written by hand): kept while young.
    fs::create_directories(home.queue() / "by-hand/files");
    // A removal cut short: its lock file went first, its files are still there.
    writeFile(home.queue() / ".abandoned-CUT-SHORT/files/X/a.txt", "a");
    // An abandoned hand-off that was already given up.
    JobStaging given = JobStaging::begin(Uuid::make(), std::nullopt);
    given.abandon();
    EXPECT_FALSE(fs::exists(home.jobFolder(given.jobID())));

    JobStaging::removeAbandoned();
    EXPECT_FALSE(fs::exists(home.jobFolder(dead)));
    EXPECT_FALSE(fs::exists(home.queue() / ".abandoned-CUT-SHORT"));
    EXPECT_TRUE(fs::exists(home.jobFolder(live->jobID())));
    EXPECT_TRUE(fs::exists(home.queue() / "by-hand"));
    JobStaging::removeAbandoned(std::chrono::system_clock::now() + JobStaging::unlockedAge + 1min);
    EXPECT_FALSE(fs::exists(home.queue() / "by-hand"));
    EXPECT_TRUE(fs::exists(home.jobFolder(live->jobID())));

    live->abandon();
    EXPECT_FALSE(fs::exists(home.jobFolder(live->jobID())));
}

}  // namespace
}  // namespace kestrum
