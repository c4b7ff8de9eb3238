// kestrum-bench queue run as the application runs the queue, against the local
// service: jobs handed over by enqueue and by hand are woken by the queue-changed
// signal, converted, uploaded, removed and notified; originals go to the Trash when
// asked; killed at random points, a job loses no file and uploads again at most the
// files that were in flight.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "queue/queue_store.h"
#include "run_bench.h"
#include "support/background_process.h"
#include "support/dev_service.h"
#include "support/fake_notification_service.h"
#include "support/image_fixtures.h"
#include "support/keyring_daemon.h"
#include "support/photo_library_fixture.h"
#include "support/private_bus.h"
#include "support/queue_home.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace kestrum {
namespace {

using namespace std::chrono_literals;
using testing::readFile;
using testing::writeFile;

using testing::runBench;

// The test's own bus, keyring, notification service and Kestrum service, with a
// credential stored by kestrum-bench sign-in as the programs store it.
class QueueCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.ready());
        ASSERT_TRUE(notifications.ready());
        keyring.emplace();
        if (!keyring->ready()) GTEST_SKIP() << "No Secret Service started within 10 s.";
        service.emplace();
        const auto signIn = runBench({"sign-in", "--server", service->url(), "--key", service->accounts().apiKey});
        ASSERT_EQ(signIn.status, 0) << signIn.errors;
    }

    // How many entries of each name the service holds.
    std::map<std::string, int> storedNames() const {
        std::map<std::string, int> names;
        for (const auto& entry : service->entries()) {
            ++names[entry["name"].get<std::string>()];
        }
        return names;
    }

    // The desktop's Trash of the test's home, which file managers and trash-cli read.
    std::filesystem::path trash() const { return home.container().parent_path() / "Trash"; }
    // The last notification's body.
    std::string lastBody() const {
        const auto calls = notifications.calls();
        return calls.empty() ? std::string() : calls.back()["body"].get<std::string>();
    }

    bool waitUntil(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }

    testing::PrivateBus bus;
    testing::QueueHome home;
    testing::FakeNotificationService notifications;
    std::optional<testing::KeyringDaemon> keyring;
    std::optional<testing::DevService> service;
};

TEST_F(QueueCommandTest, JobsAreWokenByTheSignalConvertedUploadedAndNotified) {
    testing::startImageLibraries();
    const auto photo = home.outside() / "beach.jpg";
    testing::save(testing::gradientImage(640, 480), photo);
    writeFile(home.outside() / "notes.txt", "notes");

    const auto output = home.outside() / "queue.out";
    testing::BackgroundProcess queue({KESTRUM_BENCH_PROGRAM, "queue"}, {}, output.string());
    // Nothing queued yet: it waits for a signal.
    std::this_thread::sleep_for(500ms);

    // A job written by hand, then woken by an outside tool.
    QueuedJob byHand = home.makeJob(2, false);
    byHand.destinationName = "My Files";
    byHand.createdAt -= 10s;  // the earlier of the two
    QueueStore::save(byHand);
    ASSERT_EQ(testing::runTool({"gdbus", "emit", "--session", "--object-path", "/com/kestrums/uploader", "--signal",
                                "com.kestrums.uploader.Notify", "'com.kestrums.uploader.queue-changed'"})
                  .status,
              0);
    // A job handed over as the share program does; it sends the signal itself.
    const auto enqueue = runBench({"enqueue", "--new-folder", "Trip", "--image-format", "heic", "--level", "medium",
                                photo.string(), (home.outside() / "notes.txt").string()});
    ASSERT_EQ(enqueue.status, 0) << enqueue.errors;

    ASSERT_TRUE(waitUntil([&] { return QueueStore::loadAll().empty() && notifications.calls().size() >= 2; }))
        << readFile(output);
    const auto stored = storedNames();
    EXPECT_EQ(stored.count("beach.heic"), 1u);  // converted as the job said
    EXPECT_EQ(stored.count("notes.txt"), 1u);
    EXPECT_EQ(stored.count(byHand.files[0].name), 1u);
    EXPECT_EQ(stored.count(byHand.files[1].name), 1u);
    bool inTrip = false;
    for (const auto& folder : service->folders()) inTrip = inTrip || folder["name"] == "Trip";
    EXPECT_TRUE(inTrip);

    const auto calls = notifications.calls();
    ASSERT_EQ(calls.size(), 2u);
    for (const auto& call : calls) {
        EXPECT_EQ(call["summary"], "Upload complete");
        EXPECT_EQ(call["app_icon"], "kestrum-uploader");
    }
    EXPECT_EQ(calls[0]["body"], "Uploaded 2 items to My Files.");
    EXPECT_TRUE(calls[1]["body"].get<std::string>().starts_with("Uploaded 2 items to Trip (")) << calls[1]["body"];

    // SIGTERM ends it the way a pause ends a run.
    const int status = queue.stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
    const std::string text = readFile(output);
    EXPECT_NE(text.find("notification: Upload complete: Uploaded 2 items to My Files."), std::string::npos) << text;
    EXPECT_NE(text.find("files done 4, failed 0"), std::string::npos) << text;
}

// Asked to remove them, the job moves the originals of its uploaded files to the
// Trash, each with the record the desktop reads; one changed after sharing stays.
// (The job is written as the share program writes it: enqueue keeps no original
// that lies in a temporary folder, as this test's do.)
TEST_F(QueueCommandTest, UploadedOriginalsEndInTheTrash) {
    auto job = home.makeJob(3, true);
    job.destinationName = "Trip";
    QueueStore::save(job);
    writeFile(home.outside() / "photo 2.jpg", "edited after sharing");

    const auto run = runBench({"queue", "--until-idle"});
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_TRUE(QueueStore::loadAll().empty());
    EXPECT_EQ(storedNames().size(), 3u);
    for (int i : {0, 1}) {
        const std::string name = "photo " + std::to_string(i) + ".jpg";
        EXPECT_FALSE(std::filesystem::exists(home.outside() / name)) << name;
        EXPECT_EQ(readFile(trash() / "files" / name), std::string(1024, static_cast<char>('a' + i)));
        const std::string info = readFile(trash() / "info" / (name + ".trashinfo"));
        EXPECT_TRUE(info.starts_with("[Trash Info]\nPath=" + home.outside().string() + "/photo%20" +
                                     std::to_string(i) + ".jpg\nDeletionDate="))
            << info;
    }
    EXPECT_EQ(readFile(home.outside() / "photo 2.jpg"), "edited after sharing");
    EXPECT_FALSE(std::filesystem::exists(trash() / "files/photo 2.jpg"));
    EXPECT_EQ(lastBody(),
              "Uploaded 3 items to Trip. 2 original files moved to the Trash; 1 kept because it was changed after "
              "sharing.");
    EXPECT_NE(run.output.find("notification: Upload complete: Uploaded 3 items to Trip. 2 original files"),
              std::string::npos)
        << run.output;
}

// File names are bytes. Whatever they hold, the share program hands the files over,
// the queue uploads them under their names as text (invalid bytes as U+FFFD, a
// name the service can store), and the very originals, found by their exact
// bytes, go to the Trash. (The originals' records are added by hand: this test's
// files lie in a temporary folder, whose files the share program keeps none of.)
TEST_F(QueueCommandTest, AnyFileNameIsHandedOverUploadedAndItsOriginalTrashed) {
    const std::string r = "\uFFFD";
    const std::vector<std::pair<std::string, std::string>> names{
        {"caf\xE9-\xFF.jpg", "caf" + r + "-" + r + ".jpg"},        // Latin-1
        {"\x80lone.txt", r + "lone.txt"},                          // a lone continuation byte
        {"over\xC0\xAFlong.txt", "over" + r + r + "long.txt"},      // an overlong "/"
        {"line\nbreak.txt", "line\nbreak.txt"},
        {"clip \xF0\x9F\x8E\xA5.txt", "clip \xF0\x9F\x8E\xA5.txt"},  // an emoji
    };
    std::vector<std::string> arguments{"share", "--hand-off", "--launch", "/bin/true"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto path = home.outside() / "shared" / names[i].first;
        writeFile(path, "content " + std::to_string(i));
        arguments.push_back(path.string());
    }
    const auto share = runBench(arguments);
    ASSERT_EQ(share.status, 0) << share.output << share.errors;
    EXPECT_NE(share.output.find("phase handedOff"), std::string::npos) << share.output << share.errors;

    auto jobs = QueueStore::loadAll();
    ASSERT_EQ(jobs.size(), 1u);
    auto& job = jobs[0];
    ASSERT_EQ(job.files.size(), names.size());
    job.removeFromPhotos = true;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto file = std::find_if(job.files.begin(), job.files.end(),
                                       [&](const QueuedFile& each) { return each.name == names[i].second; });
        ASSERT_NE(file, job.files.end()) << names[i].second;
        EXPECT_EQ(readFile(QueueStore::stagedFile(job.id, *file)), "content " + std::to_string(i));
        file->original = OriginalFile::capture(home.outside() / "shared" / names[i].first);
        ASSERT_TRUE(file->original);
    }
    QueueStore::save(job);

    const auto run = runBench({"queue", "--until-idle"});
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_TRUE(QueueStore::loadAll().empty());
    std::map<std::string, int> expected;
    for (const auto& [bytes, shown] : names) ++expected[shown];
    EXPECT_EQ(storedNames(), expected);
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto& name = names[i].first;
        EXPECT_FALSE(std::filesystem::exists(home.outside() / "shared" / name)) << names[i].second;
        EXPECT_EQ(readFile(trash() / "files" / name), "content " + std::to_string(i)) << names[i].second;
    }
    EXPECT_EQ(lastBody(), "Uploaded 5 items to My Files. 5 original files moved to the Trash.");
}

// Photos shared from the Pictures folder leave it for the Trash only when the
// user agrees; declined, they stay, and the notification says nothing was removed.
TEST_F(QueueCommandTest, LibraryItemsLeaveOnlyWhenTheUserAgrees) {
    const auto homeFolder = home.outside().parent_path();
    const testing::ScopedEnv config("XDG_CONFIG_HOME", (homeFolder / ".config").string());
    const testing::ScopedEnv cache("XDG_CACHE_HOME", (homeFolder / ".cache").string());
    writeFile(homeFolder / ".config/user-dirs.dirs",
              "XDG_PICTURES_DIR=\"$HOME/Pictures\"\nXDG_VIDEOS_DIR=\"$HOME/Videos\"\n");
    const auto picture = homeFolder / "Pictures/IMG_0042.jpg";
    testing::makePhoto(picture, 64, 48, {"-DateTimeOriginal=2024:05:01 08:30:00"});

    struct Case {
        bool confirm;
        bool removed;
        std::string body;
    };
    for (const auto& [confirm, removed, body] :
         {Case{false, false, "Uploaded 1 item to My Files. Nothing was removed from your Pictures and Videos folders."},
          Case{true, true, "Uploaded 1 item to My Files. 1 moved from your Pictures and Videos folders to the Trash."}}) {
        auto job = home.makeJob(1, true);
        job.files[0].original.reset();
        job.files[0].match = PhotosMatch{"IMG_0042", std::nullopt, false, false, 64, 48, picture.string()};
        QueueStore::save(job);
        std::vector<std::string> arguments{"queue", "--until-idle"};
        if (confirm) arguments.push_back("--confirm-deletions");
        const auto run = runBench(arguments);
        ASSERT_EQ(run.status, 0) << run.errors;
        EXPECT_NE(run.output.find(std::string("removal of 1 files from the Pictures and Videos folders: ") +
                                  (confirm ? "confirmed" : "declined")),
                  std::string::npos)
            << run.output;
        EXPECT_EQ(std::filesystem::exists(picture), !removed);
        EXPECT_EQ(std::filesystem::exists(trash() / "files/IMG_0042.jpg"), removed);
        EXPECT_EQ(lastBody(), body);
    }
}

// With nothing left that can go on without the user, --until-idle ends at once
// (status 3) and says what waits: a job that waits for a sign-in (the settings that
// named the signed-in server are gone), originals that could not be moved to the
// Trash, a job whose record cannot be read, or several of them.
TEST_F(QueueCommandTest, UntilIdleEndsWhenOnlyTheUserCanGoOn) {
    const auto elsewhere = home.outside() / "elsewhere";
    struct Case {
        bool signedOut;
        bool pendingTrash;
        bool unreadable;
        std::vector<std::string> lines;
    };
    const std::string signIn = "waiting for you: 1 upload needs attention: Sign in to Kestrum Uploader to finish this upload.";
    const std::string trashLine = "waiting for you: 1 original couldn't be moved to the Trash";
    const std::string unreadableLine = "waiting for you: 1 upload needs attention: Its record can't be read (";
    for (const auto& [signedOut, pendingTrash, unreadable, lines] :
         {Case{true, false, false, {signIn}}, Case{false, true, false, {trashLine}},
          Case{true, true, false, {signIn, trashLine}}, Case{false, false, true, {unreadableLine}}}) {
        std::optional<testing::ScopedEnv> config;
        if (signedOut) {
            config.emplace("XDG_CONFIG_HOME", elsewhere.string());
            QueueStore::save(home.makeJob(1, false));
        }
        if (pendingTrash) QueueStore::savePendingTrash({OriginalFile{(home.outside() / "kept.jpg").string(), 1, std::nullopt}});
        if (unreadable) {
            // A record cut short.
            const auto job = home.makeJob(1, false);
            QueueStore::save(job);
            const auto record = home.jobFolder(job.id) / "job.json";
            std::filesystem::resize_file(record, std::filesystem::file_size(record) / 2);
        }

        const auto output = home.outside() / "queue.out";
        testing::BackgroundProcess queue({KESTRUM_BENCH_PROGRAM, "queue", "--until-idle"}, {}, output.string());
        const int status = queue.waitForExit(60s);
        const std::string text = readFile(output);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status << "\n" << text;
        for (const auto& line : lines) EXPECT_NE(text.find(line), std::string::npos) << text;
        std::filesystem::remove_all(home.queue());
        QueueStore::savePendingTrash({});
        if (HasFailure()) return;
    }
}

// Whether the process holds a lock on the file, as /proc/locks lists them
// ("1: FLOCK ADVISORY WRITE <pid> <major>:<minor>:<inode> 0 EOF").
bool holdsLock(pid_t pid, const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return false;
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, type, mode, access, holder, place;
        fields >> number >> type >> mode >> access >> holder >> place;
        if (holder == std::to_string(pid) && place.ends_with(":" + std::to_string(info.st_ino))) return true;
    }
    return false;
}

TEST_F(QueueCommandTest, OneRunnerAtATime) {
    testing::BackgroundProcess first({KESTRUM_BENCH_PROGRAM, "queue"});
    // A slow start must not let the second one take the lock first.
    ASSERT_TRUE(waitUntil([&] { return holdsLock(first.pid(), home.caches() / "QueueRunner.lock"); }));
    const auto second = runBench({"queue", "--until-idle"});
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.errors.find("another program is running the upload queue"), std::string::npos);
}

// Killed with SIGKILL at random points and started again until the job is done:
// every file is stored, none twice unless it was in flight at a kill (at most four
// files are), and job.json reads after every kill.
TEST_F(QueueCommandTest, KilledAtRandomPointsItLosesNothing) {
    testing::startImageLibraries();
    const auto files = home.outside() / "many";
    std::vector<std::string> paths;
    for (int i = 0; i < 190; ++i) {
        const auto path = files / ("file" + std::to_string(i) + ".bin");
        writeFile(path, std::string(1024 + i * 64, static_cast<char>('a' + i % 26)));
        paths.push_back(path.string());
    }
    for (int i = 0; i < 8; ++i) {
        const auto path = files / ("photo" + std::to_string(i) + ".jpg");
        testing::save(testing::gradientImage(800 + i, 600), path);
        paths.push_back(path.string());
    }
    // Two files that take the multipart route.
    for (int i = 0; i < 2; ++i) {
        const auto path = files / ("large" + std::to_string(i) + ".bin");
        writeFile(path, std::string(104'857'600 + i, static_cast<char>('L' + i)));
        paths.push_back(path.string());
    }
    std::vector<std::string> arguments{"enqueue", "--image-format", "heic", "--level", "medium"};
    arguments.insert(arguments.end(), paths.begin(), paths.end());
    ASSERT_EQ(runBench(arguments).status, 0);
    std::filesystem::remove_all(files);  // only the staged copies are left

    std::mt19937 random(20240501);
    std::uniform_int_distribution<int> delay(100, 2500);
    int kills = 0;
    for (int round = 0; round < 25 && !QueueStore::loadAll().empty(); ++round) {
        testing::BackgroundProcess queue({KESTRUM_BENCH_PROGRAM, "queue", "--until-idle"});
        const auto wait = std::chrono::milliseconds(delay(random));
        if (queue.waitForExit(wait) >= 0) break;
        queue.stop(SIGKILL);
        ++kills;
        // The job reads whole after every kill, or it is done and gone.
        for (const auto& entry : std::filesystem::directory_iterator(home.queue())) {
            if (!std::filesystem::exists(entry.path() / "job.json")) continue;
            EXPECT_TRUE(QueuedJob::decode(readFile(entry.path() / "job.json"))) << "round " << round;
        }
    }
    if (!QueueStore::loadAll().empty()) {
        testing::BackgroundProcess last({KESTRUM_BENCH_PROGRAM, "queue", "--until-idle"});
        EXPECT_GE(last.waitForExit(300s), 0);
    }
    EXPECT_TRUE(QueueStore::loadAll().empty());
    EXPECT_GT(kills, 0);

    const auto stored = storedNames();
    int again = 0;
    for (const auto& path : paths) {
        std::string name = std::filesystem::path(path).filename().string();
        if (name.ends_with(".jpg")) name = std::filesystem::path(name).stem().string() + ".heic";
        const auto found = stored.find(name);
        ASSERT_NE(found, stored.end()) << name << " was lost";
        again += found->second - 1;
    }
    EXPECT_LE(again, 4 * kills) << "uploaded again beyond the files in flight";
    // From 104,857,600 bytes on, a file takes the multipart route.
    for (const auto& entry : service->entries()) {
        if (entry["name"].get<std::string>().starts_with("large")) {
            EXPECT_EQ(entry["route"], "multipart");
        }
    }
    std::printf("%d kills, %d files uploaded again\n", kills, again);
}

}  // namespace
}  // namespace kestrum
