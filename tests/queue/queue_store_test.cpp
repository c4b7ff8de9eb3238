#include "queue/queue_store.h"

#include <chrono>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/files/directory.h"
#include "platform/files/file_descriptor.h"
#include "queue/queue_error.h"
#include "queue/record_json.h"
#include "support/child_processes.h"
#include "support/logged_messages.h"
#include "support/queue_home.h"
#include "support/temp_dir.h"
#include "support/thrown_by.h"

namespace kestrum {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::QueueHome;
using testing::readFile;
using testing::thrownBy;
using testing::writeFile;

std::vector<Uuid> idsOf(const std::vector<QueuedJob>& jobs) {
    std::vector<Uuid> ids;
    for (const auto& job : jobs) ids.push_back(job.id);
    return ids;
}

TEST(QueueStore, AnEmptyOrMissingQueueListsNothing) {
    QueueHome home;
    EXPECT_TRUE(QueueStore::loadAll().empty());
    std::filesystem::create_directories(home.queue());
    EXPECT_TRUE(QueueStore::loadAll().empty());
    // Staged files without a job.json: not published yet.
    writeFile(home.outside() / "a.txt", "a");
    QueueStore::stage(UploadItem{Uuid::make(), home.outside() / "a.txt", "a.txt", 1, {}},
                      QueueStore::filesDirectory(Uuid::make()), false);
    writeFile(home.queue() / "stray file", "x");
    EXPECT_TRUE(QueueStore::loadAll().empty());
}

TEST(QueueStore, SavedJobsListInCreationOrder) {
    QueueHome home;
    auto later = home.makeJob(1, false);
    auto first = home.makeJob(2, true);
    auto tie = home.makeJob(0, false);
    first.createdAt = later.createdAt - 1h;
    tie.createdAt = later.createdAt;
    for (const auto* job : {&later, &first, &tie}) QueueStore::save(*job);

    const auto jobs = QueueStore::loadAll();
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_EQ(jobs[0], first);
    // Equal times keep listing order: both, next to each other, after the earlier job.
    EXPECT_TRUE((idsOf(jobs) == std::vector<Uuid>{first.id, later.id, tie.id} ||
                 idsOf(jobs) == std::vector<Uuid>{first.id, tie.id, later.id}));
    struct stat info {};
    ASSERT_EQ(stat((home.jobFolder(first.id) / "job.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(QueueStore, AJobIsListedOnlyInTheFolderOfItsOwnID) {
    QueueHome home;
    const auto job = home.makeJob(1, false);
    QueueStore::save(job);
    const std::string text = readFile(home.jobFolder(job.id) / "job.json");

    // The same record in a folder of another name, and in one of its name in lower case.
    writeFile(home.queue() / Uuid::make().text() / "job.json", text);
    std::string lower = job.id.text();
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    writeFile(home.queue() / lower / "job.json", text);
    // The id in lower case in the folder of its upper-case name.
    const Uuid other = Uuid::make();
    std::string lowerOther = other.text();
    for (auto& c : lowerOther) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto record = json::parse(text);
    record["id"] = lowerOther;
    writeFile(home.jobFolder(other) / "job.json", record.dump());
    // A link to the job's folder under another name.
    std::filesystem::create_directory_symlink(home.jobFolder(job.id), home.queue() / "linked");

    EXPECT_EQ(idsOf(QueueStore::loadAll()), std::vector<Uuid>{job.id});
    const std::string log = home.logText();
    EXPECT_NE(log.find("left out " + lower + ": its job's id " + job.id.text() + " is not the folder's name"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("left out " + other.text() + ": its job's id " + lowerOther), std::string::npos) << log;
    EXPECT_NE(log.find("left out linked: a link"), std::string::npos) << log;
}

TEST(QueueStore, RemovalRecordsMustBeAbsoluteNormalPaths) {
    QueueHome home;
    auto job = home.makeJob(3, true);
    job.files[1].original->path = "relative/a.jpg";
    job.files[2].original.reset();
    job.files[2].match = PhotosMatch{"b", {}, false, false, {}, {}, "/home/u/Pictures/../.ssh/id_rsa"};
    job.pendingTrash = std::vector<OriginalFile>{{"/home/u/ok.jpg", 1, {}}, {"/home/u//a.jpg", 1, {}},
                                                 {"/home/u/a.jpg/", 1, {}}, {"/home/./u", 1, {}}};
    job.pendingRemovals = std::vector<PhotosMatch>{{"c", {}, false, false, {}, {}, std::nullopt},
                                                   {"d", {}, false, false, {}, {}, "Pictures/d.jpg"}};
    QueueStore::save(job);

    const auto loaded = QueueStore::loadAll().at(0);
    EXPECT_EQ(loaded.files[0].original, job.files[0].original);
    EXPECT_FALSE(loaded.files[1].original);
    EXPECT_FALSE(loaded.files[2].match);
    EXPECT_EQ(loaded.pendingTrash, (std::vector<OriginalFile>{{"/home/u/ok.jpg", 1, {}}}));
    EXPECT_EQ(loaded.pendingRemovals, (std::vector<PhotosMatch>{{"c", {}, false, false, {}, {}, std::nullopt}}));
    EXPECT_EQ(loaded.files.size(), 3u);  // the files themselves still upload
    EXPECT_NE(home.logText().find("job " + job.shortID() + " dropped 3 removal records"), std::string::npos);
}

// Recording an uploaded file appends one line; job.json is rewritten only when
// the job is saved, which folds the lines in.
TEST(QueueStore, UploadedFilesAreRecordedBesideTheJobAndFoldedOnSave) {
    QueueHome home;
    const auto job = home.makeJob(3, true);
    QueueStore::save(job);
    const auto jobFile = home.jobFolder(job.id) / "job.json";
    const std::string written = readFile(jobFile);

    QueueStore::recordUploaded(job.id, job.files[2].id, 500);
    QueueStore::recordUploaded(job.id, job.files[0].id, 400);
    EXPECT_EQ(readFile(jobFile), written);
    EXPECT_LT(std::filesystem::file_size(home.jobFolder(job.id) / "finished.jsonl"), 200u);

    auto loaded = QueueStore::loadAll().at(0);
    ASSERT_EQ(loaded.files.size(), 1u);
    EXPECT_EQ(loaded.files[0].id, job.files[1].id);
    // In the order the uploads ended.
    EXPECT_EQ(loaded.pendingTrash, (std::vector<OriginalFile>{*job.files[2].original, *job.files[0].original}));
    EXPECT_EQ(loaded.originalBytes, 2048);
    EXPECT_EQ(loaded.uploadedBytes, 900);

    // A save of a copy that missed the records still keeps them.
    QueuedJob stale = job;
    stale.needsAttention = true;
    QueueStore::save(stale);
    EXPECT_FALSE(std::filesystem::exists(home.jobFolder(job.id) / "finished.jsonl"));
    loaded.needsAttention = true;
    EXPECT_EQ(QueuedJob::decode(readFile(jobFile)), loaded);
    EXPECT_EQ(QueueStore::loadAll().at(0), loaded);
}

// A kill between writing job.json and deleting the record leaves lines for files
// the job no longer holds: nothing is counted twice.
TEST(QueueStore, RecordsOfFoldedFilesAreIgnored) {
    QueueHome home;
    auto job = home.makeJob(2, true);
    QueueStore::save(job);
    QueueStore::recordUploaded(job.id, job.files[0].id, 10);
    const std::string record = readFile(home.jobFolder(job.id) / "finished.jsonl");
    auto folded = QueueStore::loadAll().at(0);
    QueueStore::save(folded);
    writeFile(home.jobFolder(job.id) / "finished.jsonl", record);

    EXPECT_EQ(QueueStore::loadAll().at(0), folded);
    EXPECT_EQ(folded.uploadedBytes, 10);
}

// An uploaded file's staged copy goes only once its record is written: while the
// record cannot be written the job still lists the file, so its copy stays.
TEST(QueueStore, AStagedCopyIsReleasedOnlyOnceItsUploadIsRecorded) {
    QueueHome home;
    const auto job = home.makeJob(2, false);
    QueueStore::save(job);
    const auto folder = home.jobFolder(job.id);
    const auto copy = folder / job.files[0].path;
    const std::string contents = readFile(copy);

    // A folder where the record's file goes.
    std::filesystem::create_directory(folder / "finished.jsonl");
    EXPECT_EQ(thrownBy<QueueError>([&] { QueueStore::recordUploadedAndRelease(job.id, job.files[0].id, 700); })
                  .code(),
              QueueErrorCode::cannotWrite);
    EXPECT_EQ(readFile(copy), contents);
    EXPECT_EQ(QueueStore::stagedFile(job.id, job.files[0]), copy);

    std::filesystem::remove(folder / "finished.jsonl");
    QueueStore::recordUploadedAndRelease(job.id, job.files[0].id, 700);
    EXPECT_FALSE(std::filesystem::exists(folder / "files" / job.files[0].id.text()));
    EXPECT_TRUE(std::filesystem::exists(folder / job.files[1].path));
    const auto loaded = QueueStore::loadAll().at(0);
    ASSERT_EQ(loaded.files.size(), 1u);
    EXPECT_EQ(loaded.files[0].id, job.files[1].id);
    EXPECT_EQ(loaded.uploadedBytes, 700);
}

TEST(QueueStore, RemovingAJobDeletesOnlyItsFolder) {
    QueueHome home;
    const auto kept = home.makeJob(1, false);
    const auto gone = home.makeJob(2, false);
    QueueStore::save(kept);
    QueueStore::save(gone);
    // A link inside the job to a folder of the user's.
    writeFile(home.outside() / "keep" / "notes.txt", "mine");
    std::filesystem::create_directory_symlink(home.outside() / "keep", home.jobFolder(gone.id) / "files" / "link");

    QueueStore::remove(gone.id);
    QueueStore::remove(gone.id);  // already gone: no error
    EXPECT_FALSE(std::filesystem::exists(home.jobFolder(gone.id)));
    EXPECT_EQ(readFile(home.outside() / "keep" / "notes.txt"), "mine");
    EXPECT_EQ(idsOf(QueueStore::loadAll()), std::vector<Uuid>{kept.id});

    // A job folder that is itself a link: the link goes, not what it points to.
    const Uuid linked = Uuid::make();
    std::filesystem::create_directory_symlink(home.outside() / "keep", home.jobFolder(linked));
    QueueStore::remove(linked);
    EXPECT_FALSE(std::filesystem::is_symlink(home.jobFolder(linked)));
    EXPECT_EQ(readFile(home.outside() / "keep" / "notes.txt"), "mine");
}

// Stops itself for the test to trace it, then removes the job.
const testing::ChildBody tracedRemoval("QueueStore.tracedRemoval", [](const nlohmann::json& given) {
    const auto job = Uuid::parse(given.at("job").get<std::string>());
    testing::check(job.has_value(), "not a job id");
    raise(SIGSTOP);
    QueueStore::remove(*job);
    // Nothing after the removal: every system call until the process ends is a step.
    _exit(0);
});

// Runs QueueStore::remove in a child process that is killed (SIGKILL) as it enters
// its `step`-th system call, counted from 0 once remove begins: every call before
// it has run, that one has not. False when remove finished before that step.
bool removeKilledAtStep(const Uuid& jobID, int step) {
    auto line = testing::childCommandLine({tracedRemoval, {{"job", jobID.text()}}});
    std::vector<char*> argv;
    for (auto& argument : line) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        // Only async-signal-safe calls until exec.
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The exec stops the child with a SIGTRAP, and then the body with its SIGSTOP.
    int status = 0;
    while (waitpid(child, &status, 0) == child && WIFSTOPPED(status) && WSTOPSIG(status) != SIGSTOP) {
        ptrace(PTRACE_CONT, child, nullptr, nullptr);
    }
    if (!WIFSTOPPED(status)) return false;
    ptrace(PTRACE_SETOPTIONS, child, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
    int calls = 0;
    bool entering = true;
    int signal = 0;
    while (true) {
        ptrace(PTRACE_SYSCALL, child, nullptr, reinterpret_cast<void*>(static_cast<long>(signal)));
        signal = 0;
        waitpid(child, &status, 0);
        if (WIFEXITED(status) || WIFSIGNALED(status)) return false;
        if (!WIFSTOPPED(status)) continue;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            signal = WSTOPSIG(status);  // the child's own signal, passed on
            continue;
        }
        if (entering && calls++ == step) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return true;
        }
        entering = !entering;
    }
}

// A finished job (every upload recorded only in finished.jsonl) killed at any
// step of its removal is either still whole, with nothing left to upload, or gone:
// never a job.json whose record or copies went first.
TEST(QueueStore, ARemovalKilledAtAnyStepLeavesNothingToUploadOrFail) {
    QueueHome home;
    int steps = 0;
    for (int step = 0;; ++step) {
        const auto job = home.makeJob(3, false);
        QueueStore::save(job);
        for (const auto& file : job.files) QueueStore::recordUploadedAndRelease(job.id, file.id, 100);
        std::filesystem::create_directories(home.jobFolder(job.id) / "converted");
        const bool killed = removeKilledAtStep(job.id, step);

        for (const auto& loaded : QueueStore::loadAll()) {
            // Listed only whole: nothing to upload again, nothing to fail.
            EXPECT_TRUE(loaded.files.empty())
                << "killed at step " << step << ": " << loaded.files.size() << " files left";
            EXPECT_FALSE(loaded.needsAttention);
            QueueStore::remove(loaded.id);  // as the next run does with a job with nothing left
        }
        for (const auto& entry : std::filesystem::directory_iterator(home.queue())) {
            ADD_FAILURE() << "killed at step " << step << ": left " << entry.path().filename();
        }
        std::filesystem::remove_all(home.queue());
        if (!killed) break;
        ++steps;
    }
    EXPECT_GT(steps, 3);  // a removal takes several calls: each was tried
}

// Queue files are outside input: one larger than any real job, or nested deeper
// than a job's record, is left out unread (its files kept) and logged once, not at
// every reload; a record of uploaded files that cannot be read leaves its job out
// rather than upload its files again.
TEST(QueueStore, OversizedOrDeeplyNestedRecordsAreLeftOutAndLoggedOnce) {
    QueueHome home;
    const auto readable = home.makeJob(1, false);
    QueueStore::save(readable);
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path& folder)> plant;
        std::string logged;
        std::optional<std::string> destination;  // as read from the start of its record
    };
    const std::string tooLarge = "is larger than " + std::to_string(RecordJson::limits().readBytes) + " bytes";
    const auto oversized = [](const std::filesystem::path& file) {
        std::filesystem::remove(file);
        writeFile(file, "");
        std::filesystem::resize_file(file, RecordJson::limits().readBytes + 1);  // sparse: nothing is written
    };
    const Case cases[] = {
        {"an oversized job", [&](const auto& folder) { oversized(folder / "job.json"); }, tooLarge, std::nullopt},
        {"an oversized record", [&](const auto& folder) { oversized(folder / "finished.jsonl"); }, tooLarge,
         "My Files"},
        {"deep nesting",
         [](const auto& folder) {
             writeFile(folder / "job.json", std::string(100'000, '[') + std::string(100'000, ']'));
         },
         "its job.json is nested deeper than a job can be", std::nullopt},
        {"not a job", [](const auto& folder) { writeFile(folder / "job.json", "{}"); },
         "its job.json is not a job this program can read", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto job = home.makeJob(1, false);
        QueueStore::save(job);
        const auto folder = home.jobFolder(job.id);
        c.plant(folder);
        for (int reload = 0; reload < 3; ++reload) {
            EXPECT_EQ(idsOf(QueueStore::loadAll()), std::vector<Uuid>{readable.id}) << c.what;
        }
        const auto lines = testing::loggedMessagesStartingWith("queue: left out " + job.id.text());
        ASSERT_EQ(lines.size(), 1u) << c.what;
        EXPECT_NE(lines[0].find(c.logged), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("its files stay in " + folder.string()), std::string::npos) << lines[0];
        EXPECT_TRUE(std::filesystem::exists(folder / job.files[0].path)) << c.what;
        // Listed for the user, with why, where its files are and what can be read of it.
        const auto leftOut = QueueStore::list().leftOut;
        const auto listed = std::find_if(leftOut.begin(), leftOut.end(),
                                         [&](const QueueStore::LeftOut& each) { return each.name == job.id.text(); });
        ASSERT_NE(listed, leftOut.end()) << c.what;
        EXPECT_EQ(listed->folder, folder);
        EXPECT_EQ(listed->reason.code(), QueueErrorCode::unreadableJob);
        EXPECT_NE(listed->reason.description().find(c.logged), std::string::npos) << listed->reason.description();
        EXPECT_EQ(listed->id, job.id);
        EXPECT_EQ(listed->stagedFiles, job.files.size());
        EXPECT_EQ(listed->destinationName, c.destination) << c.what;
    }
    EXPECT_EQ(QueueStore::list().jobs.size(), 1u);

    // A line of the record nested deeper than a record is, among good ones: only that line is ignored.
    const auto job = home.makeJob(2, false);
    QueueStore::save(job);
    QueueStore::recordUploaded(job.id, job.files[0].id, 10);
    std::ofstream(home.jobFolder(job.id) / "finished.jsonl", std::ios::app)
        << "{\"id\":" << std::string(10'000, '[') << "\n";
    const auto loaded = QueueStore::loadAll();
    ASSERT_EQ(loaded.size(), 2u);
    const auto& read = loaded[0].id == job.id ? loaded[0] : loaded[1];
    EXPECT_EQ(read.files.size(), 1u);
}

// A staged copy is read as checked: the descriptor the check opened is what a
// reader gets, whatever is put at its name afterwards.
TEST(QueueStore, AStagedCopyIsOpenedByItsCheck) {
    QueueHome home;
    const auto job = home.makeJob(2, false);
    QueueStore::save(job);
    const auto folder = home.jobFolder(job.id);
    const auto secret = home.outside() / "secret.txt";
    writeFile(secret, "private");
    const std::string contents = readFile(folder / job.files[0].path);

    const FileDescriptor opened = QueueStore::openStagedFile(job.id, job.files[0]);
    std::filesystem::remove(folder / job.files[0].path);
    std::filesystem::create_symlink(secret, folder / job.files[0].path);
    EXPECT_EQ(readFile(descriptorPath(opened.get())), contents);

    // A link planted before the check is refused, not followed.
    EXPECT_EQ(thrownBy<QueueError>([&] { QueueStore::openStagedFile(job.id, job.files[0]); }).code(),
              QueueErrorCode::invalidStagedPath);
    std::filesystem::remove(folder / job.files[1].path);
    EXPECT_EQ(thrownBy<QueueError>([&] { QueueStore::openStagedFile(job.id, job.files[1]); }).code(),
              QueueErrorCode::stagedFileMissing);
}

// The job's "converted" folder is made through the job's folder: a link or a file
// planted in its place goes, and nothing is made where a link points.
TEST(QueueStore, TheConvertedFolderIsNeverALink) {
    QueueHome home;
    const auto job = home.makeJob(1, false);
    QueueStore::save(job);
    const auto folder = home.jobFolder(job.id);
    std::filesystem::create_directories(home.outside() / "elsewhere");
    for (const bool asLink : {true, false}) {
        if (asLink) std::filesystem::create_directory_symlink(home.outside() / "elsewhere", folder / "converted");
        else writeFile(folder / "converted", "a file");
        const Directory converted = QueueStore::convertedDirectory(job.id);
        writeFile(converted.descriptorPath() / "out.jpg", "converted");
        EXPECT_FALSE(std::filesystem::is_symlink(folder / "converted"));
        EXPECT_EQ(readFile(folder / "converted" / "out.jpg"), "converted");
        EXPECT_TRUE(std::filesystem::is_empty(home.outside() / "elsewhere"));
        std::filesystem::remove_all(folder / "converted");
    }
    // Once open, a link put in its place does not change where outputs go.
    const Directory converted = QueueStore::convertedDirectory(job.id);
    std::filesystem::rename(folder / "converted", folder / "moved");
    std::filesystem::create_directory_symlink(home.outside() / "elsewhere", folder / "converted");
    writeFile(converted.descriptorPath() / "late.jpg", "converted");
    EXPECT_TRUE(std::filesystem::exists(folder / "moved" / "late.jpg"));
    EXPECT_TRUE(std::filesystem::is_empty(home.outside() / "elsewhere"));
}

// Stages `source` with files limited to 4 KiB and writes what it was told to `said`.
const testing::ChildBody limitedStaging("QueueStore.limitedStaging", [](const nlohmann::json& given) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    const std::filesystem::path source = given.at("source").get<std::string>();
    std::string text = "none";
    try {
        QueueStore::stage(UploadItem{Uuid::make(), source, source.filename().string(), 64 * 1024, {}},
                          given.at("files").get<std::string>(), false);
    } catch (const QueueError& error) {
        text = error.description();
    }
    // Far shorter than the limit.
    writeFile(given.at("said").get<std::string>(), text);
});

// A write that fails while a file is staged is the queue's disk's failure, not a
// failure to read the user's file; a read that fails still names the file.
TEST(QueueStore, AStagingWriteFailureIsTheQueuesNotTheOriginals) {
    QueueHome home;
    const auto source = home.outside() / "f15.bin";
    writeFile(source, std::string(64 * 1024, 'x'));
    const auto files = QueueStore::filesDirectory(Uuid::make());

    // A file size limit makes the copy's writes fail (EFBIG) as the kernel copies.
    const auto said = home.outside() / "said.txt";
    ASSERT_TRUE(testing::runInProcesses({{limitedStaging, {{"source", source}, {"files", files}, {"said", said}}}}));
    const std::string message = readFile(said);
    EXPECT_EQ(message, "Couldn't save to the upload queue: Couldn't write \u201Cf15.bin\u201D: File too large.");

    // A full disk says so.
    Directory::setWriteFault([](const std::filesystem::path&) { return ENOSPC; });
    const auto full = thrownBy<QueueError>(
        [&] { QueueStore::stage(UploadItem{Uuid::make(), source, "f15.bin", 64 * 1024, {}}, files, false); });
    Directory::setWriteFault({});
    EXPECT_EQ(full.code(), QueueErrorCode::diskFull);
    EXPECT_EQ(full.description(), "Couldn't save to the upload queue: the disk is full.");
}

// A planted "../" path or link never makes the store hand out, or delete,
// anything outside the job's own files/<ID> folder.
TEST(QueueStore, StagedFilesAreReachedOnlyInsideTheirOwnFolder) {
    QueueHome home;
    auto job = home.makeJob(2, false);
    QueueStore::save(job);
    const auto folder = home.jobFolder(job.id);
    const auto secret = home.outside() / "secret.txt";
    writeFile(secret, "private");
    const QueuedFile good = job.files[0];
    EXPECT_EQ(QueueStore::stagedFile(job.id, good), folder / good.path);

    struct Case {
        const char* what;
        std::function<QueuedFile()> plant;
        QueueErrorCode expected;
    };
    const std::string ownFolder = "files/" + good.id.text();
    const Case cases[] = {
        {"dot-dot path", [&] { auto f = good; f.path = ownFolder + "/../../../../outside/secret.txt"; return f; },
         QueueErrorCode::invalidStagedPath},
        {"another file's folder", [&] { auto f = good; f.path = job.files[1].path; return f; },
         QueueErrorCode::invalidStagedPath},
        {"the staged file is a link",
         [&] {
             auto f = good;
             f.path = ownFolder + "/link.txt";
             std::filesystem::create_symlink(secret, folder / f.path);
             return f;
         },
         QueueErrorCode::invalidStagedPath},
        {"missing", [&] { auto f = good; f.path = ownFolder + "/gone.jpg"; return f; },
         QueueErrorCode::stagedFileMissing},
    };
    for (const auto& c : cases) {
        const auto file = c.plant();
        EXPECT_EQ(thrownBy<QueueError>([&] { QueueStore::stagedFile(job.id, file); }).code(), c.expected) << c.what;
    }

    // The file's folder replaced by a link to the user's folder.
    const QueuedFile second = job.files[1];
    std::filesystem::remove_all(folder / "files" / second.id.text());
    writeFile(home.outside() / "docs" / second.name, "user's own");
    std::filesystem::create_directory_symlink(home.outside() / "docs", folder / "files" / second.id.text());
    EXPECT_EQ(thrownBy<QueueError>([&] { QueueStore::stagedFile(job.id, second); }).code(),
              QueueErrorCode::invalidStagedPath);
    QueueStore::removeStagedCopy(job.id, second.id);
    EXPECT_FALSE(std::filesystem::exists(folder / "files" / second.id.text()));
    EXPECT_EQ(readFile(home.outside() / "docs" / second.name), "user's own");

    // Removing a staged copy removes that file's folder and nothing else.
    QueueStore::removeStagedCopy(job.id, good.id);
    EXPECT_FALSE(std::filesystem::exists(folder / "files" / good.id.text()));
    EXPECT_TRUE(std::filesystem::exists(folder / "job.json"));
    EXPECT_EQ(readFile(secret), "private");

    // "files" itself a link: nothing of the job is handed out or deleted through it.
    auto third = home.makeJob(1, false);
    QueueStore::save(third);
    const auto thirdFiles = home.jobFolder(third.id) / "files";
    std::filesystem::rename(thirdFiles, home.outside() / "moved");
    std::filesystem::create_directory_symlink(home.outside() / "moved", thirdFiles);
    EXPECT_EQ(thrownBy<QueueError>([&] { QueueStore::stagedFile(third.id, third.files[0]); }).code(),
              QueueErrorCode::invalidStagedPath);
    QueueStore::removeStagedCopy(third.id, third.files[0].id);
    EXPECT_TRUE(std::filesystem::exists(home.outside() / "moved" / third.files[0].id.text()));
}

TEST(QueueStore, StagingCopiesOrMovesUnderASafeName) {
    QueueHome home;
    const Uuid jobID = Uuid::make();
    const auto files = QueueStore::filesDirectory(jobID);
    EXPECT_EQ(files, home.jobFolder(jobID) / "files");

    const auto source = home.outside() / "a.jpg";
    writeFile(source, "photo");
    const UploadItem copied{Uuid::make(), source, "a.jpg", 5, {}};
    const auto staged = QueueStore::stage(copied, files, false);
    EXPECT_EQ(staged, (QueuedFile{copied.id, "files/" + copied.id.text() + "/a.jpg", "a.jpg", 5, {}, {}, {}}));
    EXPECT_EQ(readFile(home.jobFolder(jobID) / staged.path), "photo");
    EXPECT_TRUE(std::filesystem::exists(source));

    // The share program's own copy moves; a name from outside becomes one component.
    const UploadItem moved{Uuid::make(), source, "../../evil/..", 5, {}};
    const auto movedFile = QueueStore::stage(moved, files, true);
    EXPECT_FALSE(std::filesystem::exists(source));
    EXPECT_TRUE(movedFile.hasValidPath()) << movedFile.path;
    EXPECT_EQ(movedFile.name, "../../evil/..");
    EXPECT_EQ(readFile(QueueStore::stagedFile(jobID, movedFile)), "photo");

    EXPECT_THROW(QueueStore::stage(UploadItem{Uuid::make(), home.outside() / "none", "n", 0, {}}, files, false),
                 QueueError);
}

TEST(QueueStore, WithoutAContainerNothingIsWritten) {
    testing::TempDir dir;
    writeFile(dir / "file", "");
    testing::ScopedEnv data("XDG_DATA_HOME", (dir / "file" / "below").string());
    EXPECT_FALSE(QueueStore::queueDirectory());
    EXPECT_TRUE(QueueStore::loadAll().empty());
    EXPECT_TRUE(QueueStore::loadPendingTrash().empty());
    EXPECT_FALSE(QueueStore::consumeLaunchMarker(60s));
    QueuedJob job;
    EXPECT_EQ(thrownBy<QueueError>([&] { QueueStore::save(job); }).code(), QueueErrorCode::noContainer);
    EXPECT_EQ(thrownBy<QueueError>([&] { QueueStore::filesDirectory(job.id); }).code(), QueueErrorCode::noContainer);
    QueueStore::remove(job.id);
    QueueStore::savePendingTrash({{"/a", 1, {}}});
}

TEST(QueueStore, PendingTrashListKeepsFractionsAndIsDeletedWhenEmpty) {
    QueueHome home;
    const auto file = home.caches() / "PendingTrash.json";
    EXPECT_TRUE(QueueStore::loadPendingTrash().empty());

    const auto modified = std::chrono::system_clock::time_point(1'700'000'000'123'456'000ns);
    const std::vector<OriginalFile> list{{"/home/u/a.jpg", 10, modified}, {"/home/u/b.jpg", 0, std::nullopt}};
    QueueStore::savePendingTrash(list);
    const json written = json::parse(readFile(file));
    EXPECT_TRUE(written[0]["modified"].is_number_float());
    const auto back = QueueStore::loadPendingTrash();
    ASSERT_EQ(back.size(), 2u);
    EXPECT_LT(std::chrono::abs(*back[0].modified - modified), 1us);
    EXPECT_EQ(back[1], list[1]);

    QueueStore::savePendingTrash({});
    EXPECT_FALSE(std::filesystem::exists(file));
    QueueStore::savePendingTrash({});

    for (const char* unreadable : {"", "{}", R"([{"path":"/a"}])", R"([{"path":"/a","size":1,"modified":"x"}])"}) {
        writeFile(file, unreadable);
        EXPECT_TRUE(QueueStore::loadPendingTrash().empty()) << unreadable;
    }
    writeFile(file, R"([{"path":"/a.jpg","size":1},{"path":"a.jpg","size":1},{"path":"/x/../a","size":1}])");
    EXPECT_EQ(QueueStore::loadPendingTrash(), (std::vector<OriginalFile>{{"/a.jpg", 1, std::nullopt}}));
    EXPECT_NE(home.logText().find("pending Trash: dropped 2 removal records"), std::string::npos);
}

TEST(QueueStore, LaunchMarkerCountsOnlyWhenYoungerThanTheMaximumAge) {
    QueueHome home;
    EXPECT_FALSE(QueueStore::consumeLaunchMarker(60s));
    const auto marker = home.caches() / "LaunchForUploads";
    struct Case {
        std::chrono::seconds age;
        bool fresh;
    };
    for (const auto& c : {Case{-10s, true}, Case{0s, true}, Case{59s, true}, Case{60s, false}, Case{600s, false}}) {
        QueueStore::writeLaunchMarker();
        ASSERT_TRUE(std::filesystem::exists(marker));
        EXPECT_EQ(std::filesystem::file_size(marker), 0u);
        std::filesystem::last_write_time(marker, std::filesystem::file_time_type::clock::now() - c.age);
        EXPECT_EQ(QueueStore::consumeLaunchMarker(60s), c.fresh) << c.age.count();
        EXPECT_FALSE(std::filesystem::exists(marker));
    }
}

TEST(QueueStore, ASecondHandlerReplacesTheFirst) {
    int first = 0;
    int second = 0;
    QueueStore::setQueueChangedHandler([&] { ++first; });
    QueueStore::setQueueChangedHandler([&] { ++second; });
    QueueStore::runQueueChangedHandler();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    QueueStore::setQueueChangedHandler(nullptr);
    QueueStore::runQueueChangedHandler();
}

TEST(QueueStore, OneRunnerAtATime) {
    QueueHome home;
    auto held = QueueStore::tryLockRunner();
    ASSERT_TRUE(held);
    EXPECT_FALSE(QueueStore::tryLockRunner());
    held.reset();
    EXPECT_TRUE(QueueStore::tryLockRunner());
}

}  // namespace
}  // namespace kestrum
