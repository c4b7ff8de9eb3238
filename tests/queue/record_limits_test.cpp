// A job's record grows as it runs (an error per file) but never past what the
// queue reads back; staging refuses a job whose record would not leave that room.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/manual_executor.h"
#include "platform/system/app_paths.h"
#include "queue/background_uploader.h"
#include "queue/job_staging.h"
#include "queue/queue_error.h"
#include "queue/queue_store.h"
#include "queue/record_json.h"
#include "support/fake_credential_store.h"
#include "support/queue_home.h"
#include "support/temp_dir.h"
#include "support/thrown_by.h"
#include "support/wait_for_posts.h"

namespace kestrum {
namespace {

namespace fs = std::filesystem;
using testing::QueueHome;
using testing::readFile;
using testing::thrownBy;
using testing::writeFile;

// Limits small enough for a job of a few dozen files, for one test.
class LoweredLimits {
public:
    explicit LoweredLimits(RecordJson::Limits limits) { RecordJson::setLimits(limits); }
    ~LoweredLimits() { RecordJson::setLimits(RecordJson::defaultLimits); }
    LoweredLimits(const LoweredLimits&) = delete;
    LoweredLimits& operator=(const LoweredLimits&) = delete;
};

std::int64_t recordSize(const QueueHome& home, const Uuid& id) {
    return static_cast<std::int64_t>(fs::file_size(home.jobFolder(id) / "job.json"));
}

// Every file of a job fails with a long message, as a server's error page can make
// it: the runner's own write of that job must stay readable, and the job in the queue.
TEST(RecordLimits, AJobWithAnErrorOnEveryFileStaysReadable) {
    QueueHome home;
    auto credentials = std::make_shared<testing::FakeCredentialStore>();
    SettingsStore settings{SettingsFile(*AppPaths::configHome() / "kestrum-uploader/settings.json"), credentials};
    settings.setCredential("demo-key", settings.serverURL());
    settings.setUploadBackend(UploadBackend{"kestrum-s3", "s3", true}, settings.serverURL());

    QueuedJob job = home.makeJob(40, false);
    QueueStore::save(job);
    const std::int64_t staged = recordSize(home, job.id);
    // Room for the job as staged, not for a long error on each of its files.
    const LoweredLimits limits({staged * 2, staged});
    const std::string message = "Couldn't upload: the server answered 500: " + std::string(600, 'x');

    ManualExecutor main;
    ManualClock clock;
    BackgroundUploader runner(settings, main, clock);
    runner.pipeline = [&](UploadItemStream& items, const UploadContext&, UploadObserver& observer,
                          std::stop_token stop) {
        while (auto item = items.next(stop)) observer.itemFailed(*item, message, false, std::nullopt);
    };
    runner.postNotification = [](const std::string&, const std::string&) {};
    runner.refresh();
    // The run has ended once the job waits for Retry.
    ASSERT_TRUE(testing::settle(main, [&] {
        return !runner.isRunning() && !runner.queueWorkPending() && runner.jobsNeedingAttention().size() == 1;
    }));

    EXPECT_LE(recordSize(home, job.id), RecordJson::limits().readBytes);
    const auto jobs = QueueStore::loadAll();
    ASSERT_EQ(jobs.size(), 1u) << "the runner left its own job out";
    EXPECT_TRUE(jobs[0].needsAttention);
    EXPECT_EQ(jobs[0].files.size(), job.files.size());
    // The job says why; what only showed per file made room.
    ASSERT_TRUE(jobs[0].lastError);
    EXPECT_TRUE(message.starts_with(jobs[0].lastError->substr(0, 40))) << *jobs[0].lastError;
}

// A save never writes what would not be read back: the files' errors go first, and
// a job too large even without them is not written at all, its record kept as it was.
TEST(RecordLimits, ASaveNeverWritesARecordLargerThanIsRead) {
    QueueHome home;
    QueuedJob job = home.makeJob(20, false);
    QueueStore::save(job);
    const std::int64_t plain = recordSize(home, job.id);
    for (auto& file : job.files) file.error = std::string(300, 'e');
    job.needsAttention = true;
    job.lastError = "Storage full.";

    struct Case {
        const char* what;
        std::int64_t readBytes;
        bool errorsKept;
        bool saved;
    };
    const Case cases[] = {
        {"room for every error", plain * 4, true, true},
        {"room for the job only", plain + 100, false, true},
        {"no room for the job", plain - 100, false, false},
    };
    for (const auto& c : cases) {
        const LoweredLimits limits({c.readBytes, c.readBytes / 2});
        const std::string before = readFile(home.jobFolder(job.id) / "job.json");
        if (!c.saved) {
            EXPECT_EQ(thrownBy<QueueError>([&] { QueueStore::save(job); }).code(), QueueErrorCode::jobTooLarge);
            EXPECT_EQ(readFile(home.jobFolder(job.id) / "job.json"), before) << c.what;
            continue;
        }
        QueueStore::save(job);
        EXPECT_LE(recordSize(home, job.id), c.readBytes) << c.what;
        const auto jobs = QueueStore::loadAll();
        ASSERT_EQ(jobs.size(), 1u) << c.what;
        EXPECT_EQ(jobs[0].files[19].error.has_value(), c.errorsKept) << c.what;
        EXPECT_EQ(jobs[0].lastError, "Storage full.") << c.what;
    }
}

// The read limit leaves room for what a run adds: a record as large as an older
// version wrote (over 64 MiB) is read.
TEST(RecordLimits, ARecordOverTheFormerLimitIsRead) {
    QueueHome home;
    const QueuedJob job = home.makeJob(1, false);
    QueueStore::save(job);
    std::string record = readFile(home.jobFolder(job.id) / "job.json");
    record.insert(1, "\"lastError\":\"" + std::string(std::size_t{65} << 20, 'e') + "\",");
    writeFile(home.jobFolder(job.id) / "job.json", record);
    const auto jobs = QueueStore::loadAll();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].lastError->size(), std::size_t{65} << 20);
}

// Staging stops, with a reason the share sheet shows, a job whose record would be
// too large to stay readable once each file has an error; the job never appears.
TEST(RecordLimits, StagingRefusesAJobTooLargeForTheQueue) {
    QueueHome home;
    QueuedJob sized = home.makeJob(10, false);
    QueueStore::save(sized);
    const LoweredLimits limits({recordSize(home, sized.id) * 4, recordSize(home, sized.id) * 2});
    QueueStore::remove(sized.id);

    struct Case {
        int files;
        bool published;
    };
    for (const auto& c : {Case{15, true}, Case{25, false}}) {
        JobStaging staging = JobStaging::begin(Uuid::make(), std::nullopt);
        QueuedJob job;
        job.id = staging.jobID();
        job.createdAt = std::chrono::system_clock::now();
        job.destinationName = "My Files";
        job.originalCount = c.files;
        const auto stageAndPublish = [&] {
            for (int i = 0; i < c.files; ++i) {
                const auto source = home.outside() / ("photo " + std::to_string(i) + ".jpg");
                writeFile(source, "x");
                job.files.push_back(staging.stage(UploadItem{Uuid::make(), source, source.filename().string(), 1, {}},
                                                  false));
            }
            staging.publish(job);
        };
        if (c.published) {
            stageAndPublish();
            EXPECT_EQ(QueueStore::loadAll().size(), 1u) << c.files;
            QueueStore::remove(job.id);
            continue;
        }
        const auto refused = thrownBy<QueueError>(stageAndPublish);
        EXPECT_EQ(refused.code(), QueueErrorCode::jobTooLarge) << refused.description();
        EXPECT_EQ(refused.description(), "There are too many files to upload at once. Send them in smaller groups.");
        staging.abandon();
        EXPECT_TRUE(QueueStore::loadAll().empty());
        EXPECT_FALSE(fs::exists(home.jobFolder(job.id)));
    }
}

}  // namespace
}  // namespace kestrum
