/*
 * Runs the enqueue and sign-in commands as child processes, then reads in this process what they
 * left behind: jobs through QueueStore, the credential and server through SettingsStore. The two
 * processes share no memory, so folders, the bus and the keyring carry the state between them.
 * That is why the tests set up their fixtures before the first runBench call, and the bus before
 * the keyring daemon. Exit status 0 means done, 1 a failed sign-in and 2 refused arguments.
 */
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/manual_executor.h"
#include "core/settings_store.h"
#include "platform/desktop/app_signal_observer.h"
#include "platform/desktop/secret_service_credential_store.h"
#include "platform/system/app_paths.h"
#include "queue/queue_store.h"
#include "run_bench.h"
#include "support/dev_service.h"
#include "support/keyring_daemon.h"
#include "support/private_bus.h"
#include "support/queue_home.h"
#include "support/wait_for_posts.h"

namespace kestrum {
namespace {

using namespace std::chrono_literals;
using testing::readFile;
using testing::writeFile;

using testing::runBench;

TEST(BenchEnqueue, PublishesAJobAsTheShareProgramDoes) {
    testing::PrivateBus bus;
    ASSERT_TRUE(bus.ready());
    testing::QueueHome home;
    // The two contents differ in length as well as text, 9 and 10 bytes, so files that were
    // swapped or cut short would show below.
    const auto inTemp = home.userCache() / "scan.pdf";
    const auto onDisk = home.outside() / "IMG 1.jpg";
    writeFile(inTemp, "pdf bytes");
    writeFile(onDisk, "jpeg bytes");
    ManualExecutor main;
    std::vector<std::string> signals;
    // The observer has to exist before the command runs, or a signal sent during the run would be
    // missed. Its callback writes to signals, which is declared first and so outlives it.
    AppSignalObserver observer(main, [&](const std::string& name) { signals.push_back(name); });

    const auto run = runBench({"enqueue", "--new-folder", "Trip", "--remove-originals", "--image-format", "heic",
                            "--level", "medium", inTemp.string(), onDisk.string()});
    ASSERT_EQ(run.status, 0) << run.errors;

    const auto jobs = QueueStore::loadAll();
    ASSERT_EQ(jobs.size(), 1u);
    const QueuedJob& job = jobs[0];
    // Compared whole, so the job's id and one newline are the entire standard output and a caller
    // can read the id from it.
    EXPECT_EQ(run.output, job.id.text() + "\n");
    EXPECT_EQ(job.newFolderName, "Trip");
    // A job that names a new folder carries no folder id, and its destination name here stays "My
    // Files" rather than "Trip".
    EXPECT_EQ(job.folderID, std::nullopt);
    EXPECT_EQ(job.destinationName, "My Files");
    EXPECT_EQ(job.conversion.image.format, ImageFormat::heic);
    EXPECT_EQ(job.conversion.image.level, QualityLevel::medium);
    EXPECT_EQ(job.originalCount, 2);
    EXPECT_EQ(job.removeFromPhotos, true);
    EXPECT_FALSE(job.needsAttention);
    ASSERT_EQ(job.files.size(), 2u);
    EXPECT_EQ(job.files[0].name, "scan.pdf");
    EXPECT_EQ(readFile(QueueStore::stagedFile(job.id, job.files[0])), "pdf bytes");
    EXPECT_EQ(job.files[1].size, 10);
    EXPECT_EQ(readFile(QueueStore::stagedFile(job.id, job.files[1])), "jpeg bytes");
    EXPECT_TRUE(std::filesystem::exists(onDisk));  // staged by copy

    // A file in a temporary place has no original to remove; one in the user's folders has.
    EXPECT_FALSE(job.files[0].original);
    ASSERT_TRUE(job.files[1].original);
    EXPECT_EQ(job.files[1].original->path, onDisk.string());
    EXPECT_EQ(job.files[1].original->size, 10);
    ASSERT_TRUE(job.files[1].original->modified);
    // The file clock may count from another epoch than the system clock, so the time is converted
    // before the two are subtracted.
    const auto modified = std::chrono::file_clock::to_sys(std::filesystem::last_write_time(onDisk));
    EXPECT_LT(std::chrono::abs(*job.files[1].original->modified - modified), 1s);

    // The callback runs inside drain, so the post must have arrived first; draining too early
    // would leave signals empty.
    ASSERT_TRUE(testing::waitForPosts(main, 1));
    main.drain();
    EXPECT_EQ(signals, std::vector<std::string>{"com.kestrums.uploader.queue-changed"});
    EXPECT_NE(home.logText().find("hand-off job " + job.shortID() + ": 2 files, removeFromPhotos=true"),
              std::string::npos);
}

TEST(BenchEnqueue, NothingIsPublishedForABadArgument) {
    testing::QueueHome home;
    writeFile(home.outside() / "a.txt", "a");
    EXPECT_EQ(runBench({"enqueue", home.outside().string()}).status, 2);  // a folder
    EXPECT_EQ(runBench({"enqueue", "--folder-id", "x", (home.outside() / "a.txt").string()}).status, 2);
    EXPECT_EQ(runBench({"enqueue", "--level", "custom", "--quality", "2", "--max-side", "x",
                     (home.outside() / "a.txt").string()})
                  .status,
              2);
    // A queue folder that was never made passes, and so does an empty one. The exists check comes
    // first because is_empty throws for a missing path.
    EXPECT_FALSE(std::filesystem::exists(home.queue()) && !std::filesystem::is_empty(home.queue()));
}

TEST(BenchSignIn, StoresTheCredentialInTheKeyringAndTheServerInTheSettings) {
    testing::PrivateBus bus;
    ASSERT_TRUE(bus.ready());
    testing::QueueHome home;
    testing::KeyringDaemon keyring;
    if (!keyring.ready()) GTEST_SKIP() << "No Secret Service started within 10 s.";
    testing::DevService service;
    const SettingsStore settings(SettingsFile(*AppPaths::configHome() / "kestrum-uploader/settings.json"),
                                 std::make_shared<SecretServiceCredentialStore>());

    const auto wrong = runBench({"sign-in", "--server", service.url(), "--key", "not-the-key"});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_FALSE(wrong.errors.empty());
    // This can only be checked before the first successful sign-in, while the keyring still holds
    // no credential from this test.
    EXPECT_EQ(settings.credential(), std::nullopt);

    const auto byKey = runBench({"sign-in", "--server", service.url(), "--key", service.accounts().apiKey});
    ASSERT_EQ(byKey.status, 0) << byKey.errors;
    EXPECT_EQ(settings.credential(), service.accounts().apiKey);
    EXPECT_EQ(settings.serverURL(), service.url());

    const auto& accounts = service.accounts();
    const auto noCode = runBench({"sign-in", "--server", service.url(), "--email", accounts.twoFactorEmail, "--password",
                               accounts.password});
    EXPECT_EQ(noCode.status, 1);
    EXPECT_NE(noCode.errors.find("two-factor code"), std::string::npos) << noCode.errors;
    const auto withCode = runBench({"sign-in", "--server", service.url(), "--email", accounts.twoFactorEmail,
                                 "--password", accounts.password, "--code", accounts.twoFactorCode});
    ASSERT_EQ(withCode.status, 0) << withCode.errors;
    // The API key was stored by the earlier run, so a sign-in that left the keyring alone would
    // still show it here.
    EXPECT_NE(settings.credential(), service.accounts().apiKey);  // a new token
    EXPECT_EQ(settings.text(SettingsKey::accountEmail), accounts.twoFactorEmail);
}

}  // namespace
}  // namespace kestrum
