// kestrum-bench share run as the share program runs, against the local service:
// the hand-off queues a complete job and starts the application with
// "--background"; killed at random points, a hand-off leaves a complete job or
// none, and the next share removes what a killed one left half-staged.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/system/app_paths.h"
#include "queue/queue_store.h"
#include "run_bench.h"
#include "support/background_process.h"
#include "support/dev_service.h"
#include "support/keyring_daemon.h"
#include "support/private_bus.h"
#include "support/private_mount.h"
#include "support/queue_home.h"

namespace kestrum {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::readFile;
using testing::runBench;
using testing::writeFile;

class ShareCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.ready());
        keyring.emplace();
        if (!keyring->ready()) GTEST_SKIP() << "No Secret Service started within 10 s.";
        service.emplace();
        const auto signIn = runBench({"sign-in", "--server", service->url(), "--key", service->accounts().apiKey});
        ASSERT_EQ(signIn.status, 0) << signIn.errors;
    }

    std::vector<std::string> makeFiles(int count) const {
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i) {
            const auto path = home.outside() / "shared" / ("file" + std::to_string(i) + ".bin");
            writeFile(path, std::string(2048 + i * 97, static_cast<char>('a' + i % 26)));
            paths.push_back(path.string());
        }
        return paths;
    }

    // A stand-in for the application that writes down how it was started.
    fs::path recorder() const {
        const fs::path script = home.outside() / "recorder.sh";
        writeFile(script, "#!/bin/sh\necho \"$@\" >> '" + (home.outside() / "launches").string() + "'\n");
        fs::permissions(script, fs::perms::owner_all);
        return script;
    }

    testing::PrivateBus bus;
    testing::QueueHome home;
    std::optional<testing::KeyringDaemon> keyring;
    std::optional<testing::DevService> service;
};

TEST_F(ShareCommandTest, AHandOffQueuesTheJobAndStartsTheApplicationInTheBackground) {
    const auto files = makeFiles(3);
    std::vector<std::string> arguments{"share", "--hand-off", "--new-folder", "Trip", "--launch", recorder().string()};
    arguments.insert(arguments.end(), files.begin(), files.end());
    const auto run = runBench(arguments);
    ASSERT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_NE(run.output.find("phase handedOff"), std::string::npos) << run.output;

    const auto jobs = QueueStore::loadAll();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].destinationName, "Trip");
    EXPECT_EQ(jobs[0].newFolderName, "Trip");
    ASSERT_EQ(jobs[0].files.size(), 3u);
    for (const auto& file : jobs[0].files) {
        EXPECT_EQ(readFile(QueueStore::stagedFile(jobs[0].id, file)), readFile(home.outside() / "shared" / file.name));
    }
    for (int i = 0; i < 100 && !fs::exists(home.outside() / "launches"); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(readFile(home.outside() / "launches"), "--background\n");
    EXPECT_TRUE(fs::exists(home.caches() / "LaunchForUploads"));
}

// Killed with SIGKILL at random points of a hand-off of 100 files: after every kill
// the queue holds complete jobs only (every staged file whole), besides folders
// without job.json that are no job; a share that runs to its end removes those.
TEST_F(ShareCommandTest, KilledAtRandomPointsAHandOffIsWholeOrAbsent) {
    const auto files = makeFiles(100);
    std::vector<std::string> arguments{KESTRUM_BENCH_PROGRAM, "share", "--hand-off", "--launch", "/bin/true"};
    arguments.insert(arguments.end(), files.begin(), files.end());

    std::mt19937 random(20261217);
    std::uniform_int_distribution<int> delay(50, 1500);
    int kills = 0;
    int halfStaged = 0;
    for (int round = 0; round < 20; ++round) {
        testing::BackgroundProcess share(arguments);
        if (share.waitForExit(std::chrono::milliseconds(delay(random))) >= 0) continue;
        share.stop(SIGKILL);
        ++kills;
        // Killed before it made the queue folder: nothing was queued, which is allowed.
        if (!fs::exists(home.queue())) continue;
        int unfinished = 0;
        // Killed before it made the queue's folder: nothing to check.
        std::error_code notMadeYet;
        for (const auto& entry : fs::directory_iterator(home.queue(), notMadeYet)) {
            if (!fs::exists(entry.path() / "job.json")) {
                ++unfinished;
                continue;
            }
            const auto job = QueuedJob::decode(readFile(entry.path() / "job.json"));
            ASSERT_TRUE(job) << "round " << round;
            ASSERT_EQ(job->files.size(), 100u) << "round " << round;
            for (const auto& file : job->files) {
                EXPECT_EQ(fs::file_size(QueueStore::stagedFile(job->id, file)), static_cast<std::uintmax_t>(file.size));
            }
        }
        halfStaged += unfinished;
    }
    EXPECT_GT(kills, 0);

    const auto last = runBench(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
    ASSERT_EQ(last.status, 0) << last.errors;
    for (const auto& entry : fs::directory_iterator(home.queue())) {
        EXPECT_TRUE(fs::exists(entry.path() / "job.json")) << entry.path() << " survived the next share";
    }
    std::printf("%d kills, %d half-staged folders seen, %zu jobs queued\n", kills, halfStaged,
                QueueStore::loadAll().size());
}

// Settings that cannot be written (their folder read-only, as a read-only mount or
// an administrator leaves it) still name the server signed in to: the share
// uploads there, and does not fall back on another file or the default server.
TEST_F(ShareCommandTest, ReadOnlySettingsStillNameTheServerSignedInTo) {
    const auto files = makeFiles(1);
    const auto folder = AppPaths::configHome().value() / "kestrum-uploader";
    ASSERT_TRUE(fs::exists(folder / "settings.json"));
    testing::UnwritableFolder readOnly(folder);
    if (readOnly.unavailable()) GTEST_SKIP() << *readOnly.unavailable();
    const auto run = runBench({"share", "--upload", files[0]});
    ASSERT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_NE(run.output.find("phase done"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("phase signIn"), std::string::npos) << run.output;
    const auto entries = service->entries();
    ASSERT_EQ(entries.size(), 1u) << entries.dump();
    EXPECT_EQ(entries[0]["name"], "file0.bin");
}

}  // namespace
}  // namespace kestrum
