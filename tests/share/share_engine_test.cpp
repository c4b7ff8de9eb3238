// The share engine's two roads on real files: the hand-off into the upload queue
// (on fakes for the service and the application's start) and the upload inside the
// program against the local service.
#include "share/share_engine.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/manual_executor.h"
#include "core/diagnostics_log.h"
#include "core/settings_store.h"
#include "platform/files/directory.h"
#include "queue/identity_capture.h"
#include "queue/job_staging.h"
#include "queue/queue_store.h"
#include "share/share_model.h"
#include "support/dev_service.h"
#include "support/fake_credential_store.h"
#include "support/fake_http_client.h"
#include "support/logged_messages.h"
#include "support/queue_home.h"
#include "support/temp_dir.h"
#include "support/wait_for_posts.h"

namespace kestrum {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Phase = ShareModel::Phase;
using testing::FakeHttpClient;
using testing::readFile;
using testing::RecordedRequest;
using testing::writeFile;

// Items load from their paths, but one whose name begins with "wait" waits until
// open(), and one that begins with "fail" waits too and then fails.
class GatedLoads {
public:
    // Opens the gate for a test that ended early. It runs before TearDown, so no load is still
    // held there when the engine and the model are destroyed.
    ~GatedLoads() { open(); }
    std::function<UploadItem(const ItemProvider&)> loader() {
        // The shared future is copied into the lambda, so a load needs nothing from this object,
        // and several loads can wait at the one gate.
        return [opened = opened_](const ItemProvider& provider) {
            const std::string name = provider.name();
            if (name.starts_with("wait") || name.starts_with("fail")) opened.wait();
            if (name.starts_with("fail")) throw std::runtime_error("Couldn't read " + name + ".");
            // The path is taken without a check, so tests that use this loader must give it local
            // paths.
            return UploadItem::forFile(*provider.path);
        };
    }
    void open() {
        // A promise accepts one value and throws on a second. The wait of zero length asks whether
        // the gate is open already, so a test may call open() and leave the destructor to call it
        // again.
        if (opened_.wait_for(0s) != std::future_status::ready) gate_.set_value();
    }

private:
    std::promise<void> gate_;
    // Must stay below gate_: members are initialised in the order of their declaration, and this
    // one takes its future from the promise.
    std::shared_future<void> opened_ = gate_.get_future().share();
};

// A share model with the engine, in a container of its own; the main thread is a
// manual executor and the clock a manual one.
class ShareEngineTest : public ::testing::Test {
protected:
    // Only chooses the HTTP client. The settings are written in SetUp, which leaves a derived
    // fixture's constructor time to choose another service.
    ShareEngineTest() : session_(fakeService()) {}

    // The local service instead of the fake one (before SetUp).
    void useService(const testing::DevService& service) {
        session_ = sharedHttpSession();
        server_ = service.url();
        credential = service.accounts().apiKey;
    }

    void SetUp() override {
        // Writes whatever server and credential the constructors left, which is why useService has
        // to come earlier. The credential is stored together with the server it belongs to.
        settings.setText(SettingsKey::serverURL, server_);
        settings.setCredential(credential, server_);
    }

    void TearDown() override {
        // The engine ends before the model, and both end while the executor, the clock and the
        // settings they were given still exist.
        engine.reset();
        model.reset();
    }

    std::shared_ptr<HttpClient> fakeService() {
        // The folder list is read through this when the request comes, not when the client is
        // made.
        return std::make_shared<FakeHttpClient>([this](const RecordedRequest& r, auto) {
            if (r.path() == "/api/v1/drive/workspace-folders") return FakeHttpClient::reply(200, {{"folders", folders}});
            return FakeHttpClient::text(404, "");
        });
    }

    // `loadItem` none: the program's own loading of the paths.
    void makeModel(ShareEngine::Services services = {}, std::function<UploadItem(const ItemProvider&)> loadItem = {}) {
        // Builds a fresh pair of model and engine around the fixture's clock, executor and
        // settings. A test may call it more than once.
        ShareServices shared;
        shared.clock = &clock;
        shared.session = session_;
        shared.loadItem = std::move(loadItem);
        model = std::make_unique<ShareModel>(settings, main, std::move(shared));
        // Unless a test brings its own launch, a start is only counted and no application runs.
        if (!services.launch) services.launch = [this] { ++launches; };
        engine = std::make_unique<ShareEngine>(main, std::move(services));
        // The model gets a plain pointer while the fixture owns the engine, so the engine must
        // live as long as the model may still begin an upload.
        model->setRoads(engine.get());
        model->setOnFinish([this] { ++finishes; });
        model->setOnCancel([this] { ++cancels; });
    }

    // Work posted to main runs only when a test drains it, so waiting for a change in the model
    // means draining until the condition holds, with 30 s as the limit.
    void drainUntil(const std::function<bool()>& condition) { testing::drainUntil(main, condition, 30s); }

    // Lets the read of the credential that Upload and Retry start come back.
    void waitForCredential() {
        // Needed before a wait for the phase to leave handingOff or uploading. Without it, such a
        // wait could end at once, because the phase had not been entered yet.
        drainUntil([&] { return !model->readingCredential(); });
    }

    // Returns once no item is pending and the folder list is in, so upload() starts from a settled
    // model. Tests that need an item still loading call start() themselves.
    void startLoaded(const std::vector<fs::path>& files) {
        std::vector<std::string> arguments;
        for (const auto& file : files) arguments.push_back(file.string());
        model->start(arguments);
        drainUntil([&] { return model->pendingCount() == 0 && !model->foldersLoading(); });
    }

    // Lets a wait on the manual clock pass once something waits on it.
    void advanceWhenWaiting(Clock::Duration duration) {
        // Moving the clock before anything sleeps on it would be lost, as the sleep would then
        // count from the later time. After 10 s of real time the clock is moved anyway, and the
        // caller's next check shows what is missing.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (clock.sleepersWaiting() == 0 && std::chrono::steady_clock::now() < deadline) {
            main.drain();
            std::this_thread::sleep_for(1ms);
        }
        clock.advance(duration);
        main.drain();
    }

    fs::path makeFile(const fs::path& folder, const std::string& name, const std::string& content) {
        writeFile(folder / name, content);
        return folder / name;
    }

    // Lists what lies in the queue on disk, including a folder still being staged, which
    // QueueStore::loadAll leaves out. A queue folder that does not exist counts as empty.
    std::vector<fs::path> jobFolders() const {
        std::vector<fs::path> found;
        if (!fs::exists(home.queue())) return found;
        for (const auto& entry : fs::directory_iterator(home.queue())) found.push_back(entry.path());
        return found;
    }

    // Comes before settings, whose file is placed in it.
    testing::QueueHome home;
    std::shared_ptr<testing::FakeCredentialStore> keyring = std::make_shared<testing::FakeCredentialStore>();
    SettingsStore settings{SettingsFile(home.outside() / "settings.json"), keyring};
    ManualExecutor main;
    ManualClock clock;
    std::string credential = "demo-key";
    // Holidays lies inside Photos, so its name and its path differ and a test can tell which of
    // them is shown.
    nlohmann::json folders = nlohmann::json::array({{{"id", 1}, {"name", "Photos"}},
                                                    {{"id", 3}, {"name", "Holidays"}, {"parent_id", 1}}});
    std::unique_ptr<ShareModel> model;
    std::unique_ptr<ShareEngine> engine;
    int launches = 0;
    int finishes = 0;
    int cancels = 0;

private:
    std::shared_ptr<HttpClient> session_;
    std::string server_ = "https://drive.example.org";
};

// ---- The hand-off ----

TEST_F(ShareEngineTest, HandOffWithRemovalQueuesACompleteJobAndStartsTheApplication) {
    // Originals in the kept folder are captured; the rest of outside() is a temporary place.
    const fs::path kept = home.outside() / "kept";
    const auto original = makeFile(kept, "report.pdf", "pdf bytes");
    const auto photo = makeFile(home.outside(), "IMG 1.jpg", "not really a jpeg");
    const auto notes = makeFile(home.outside(), "notes.txt", "notes");
    ShareEngine::Services services;
    services.captureOriginal = [places = IdentityCapture::TemporaryPlaces{{home.outside()}, {kept}}](
                                   const UploadItem& item) { return IdentityCapture::original(item, places); };
    makeModel(std::move(services));
    startLoaded({original, photo, notes});
    // Removal alone is enough to choose the hand-off, as background uploads are not switched on
    // here. With neither set, the upload runs inside this program, as in the later tests.
    model->setRemoveAfterUpload(true);
    model->setSelectedFolderID(3);
    // Notes a count only when it differs from the last one, so notifications about other changes
    // add nothing.
    std::vector<std::int64_t> counts;
    const auto watch = model->subscribe([&] {
        if (counts.empty() || counts.back() != model->handedOverCount()) counts.push_back(model->handedOverCount());
    });

    model->upload();

    waitForCredential();
    EXPECT_EQ(model->phase(), Phase::handingOff);
    EXPECT_TRUE(model->initialStreamStarted());
    drainUntil([&] { return model->phase() != Phase::handingOff; });
    ASSERT_EQ(model->phase(), Phase::handedOff) << model->uploadError().value_or("");
    EXPECT_EQ(launches, 1);
    EXPECT_EQ(model->destinationName(), "Holidays");  // the folder's name, not its path
    // Each staged file is announced in its turn, starting from 0, rather than the total at the
    // end.
    EXPECT_EQ(counts, (std::vector<std::int64_t>{0, 1, 2, 3}));

    const auto jobs = QueueStore::loadAll();
    ASSERT_EQ(jobs.size(), 1u);
    const QueuedJob& job = jobs[0];
    EXPECT_EQ(job.folderID, 3);
    EXPECT_EQ(job.newFolderName, std::nullopt);
    EXPECT_EQ(job.destinationName, "Holidays");
    EXPECT_EQ(job.originalCount, 3);
    EXPECT_EQ(job.removeFromPhotos, true);
    EXPECT_FALSE(job.needsAttention);
    ASSERT_EQ(job.files.size(), 3u);
    // Looked up by name, so the test does not depend on the order of the files in the job.
    std::map<std::string, QueuedFile> byName;
    for (const auto& file : job.files) {
        byName[file.name] = file;
        // The path is relative to the job, and each copy lies in a folder named by its own id, so
        // two items with the same name cannot overwrite each other.
        EXPECT_EQ(file.path, "files/" + file.id.text() + "/" + file.name);
        // A file may carry a match, an original or neither, but not both.
        EXPECT_FALSE(file.match && file.original);
    }
    // Staged by copy: the originals stay, the copies are equal.
    EXPECT_EQ(readFile(QueueStore::stagedFile(job.id, byName["report.pdf"])), "pdf bytes");
    EXPECT_EQ(readFile(QueueStore::stagedFile(job.id, byName["IMG 1.jpg"])), "not really a jpeg");
    EXPECT_TRUE(fs::exists(original));
    // A kept file is an original on disk; a photo in a temporary place is found
    // again by its identity (no capture date: the file has none); other files have neither.
    ASSERT_TRUE(byName["report.pdf"].original);
    EXPECT_EQ(byName["report.pdf"].original->path, original.string());
    // The size belongs to the record of the original: "pdf bytes" is 9 bytes long.
    EXPECT_EQ(byName["report.pdf"].original->size, 9);
    ASSERT_TRUE(byName["IMG 1.jpg"].match);
    EXPECT_EQ(byName["IMG 1.jpg"].match->baseName, "IMG 1");
    EXPECT_EQ(byName["IMG 1.jpg"].match->date, std::nullopt);
    EXPECT_FALSE(byName["notes.txt"].match || byName["notes.txt"].original);
    // The staging lock is let go: a later clean-up keeps the job.
    JobStaging::removeAbandoned();
    EXPECT_EQ(QueueStore::loadAll().size(), 1u);

    // Flushed first, so that no line still on its way is missed below.
    flushLog();
    const auto lines = testing::loggedMessagesStartingWith("hand-off ");
    // One line for each of the three files, then one for the job. Only the job's line has a fixed
    // place; the others are counted wherever they stand.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[3], "hand-off job " + job.shortID() + ": 3 files, removeFromPhotos=true");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "hand-off report.pdf: file " + original.string()), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "hand-off notes.txt: nothing to remove later"), 1);

    // The sheet closes itself 1.8 s later.
    EXPECT_EQ(finishes, 0);
    // The delay runs on the manual clock, so the test passes it by hand instead of waiting.
    advanceWhenWaiting(ShareModel::autoFinishDelay);
    drainUntil([&] { return finishes == 1; });
}

TEST_F(ShareEngineTest, TheJobsDestinationIsFixedWhenUploadIsPressed) {
    struct Case {
        std::int64_t selected;
        bool useNewFolder;
        std::string newFolderName;
        std::optional<std::int64_t> folderID;
        std::optional<std::string> jobNewFolder;
        std::string destination;
    };
    // Folder 0 is the top level and leaves folderID empty. With a new folder the selected one
    // becomes its parent, and the name is trimmed, so "  Trip \n" under 1 gives folderID 1 and
    // "Trip". Folder 42 is not in the list: the job keeps the id, but the name shown falls back to
    // "My Files".
    const std::vector<Case> cases{
        {0, false, "", std::nullopt, std::nullopt, "My Files"},
        {3, false, "", 3, std::nullopt, "Holidays"},
        {1, true, "  Trip \n", 1, "Trip", "Trip"},
        {42, false, "", 42, std::nullopt, "My Files"},  // no longer listed
    };
    const auto file = makeFile(home.outside(), "a.txt", "a");
    for (const auto& c : cases) {
        makeModel();
        startLoaded({file});
        model->setBackgroundUploads(true);
        model->setSelectedFolderID(c.selected);
        model->setUseNewFolder(c.useNewFolder);
        model->setNewFolderName(c.newFolderName);
        model->upload();
        waitForCredential();
        // Changes after Upload reach nothing.
        model->setSelectedFolderID(1);
        model->setNewFolderName("Elsewhere");
        drainUntil([&] { return model->phase() == Phase::handedOff; });
        const auto jobs = QueueStore::loadAll();
        ASSERT_EQ(jobs.size(), 1u) << c.destination;
        EXPECT_EQ(jobs[0].folderID, c.folderID) << c.destination;
        EXPECT_EQ(jobs[0].newFolderName, c.jobNewFolder) << c.destination;
        EXPECT_EQ(jobs[0].destinationName, c.destination);
        EXPECT_EQ(jobs[0].removeFromPhotos, false);
        // Without removal nothing has to be found again later, so no identity is recorded.
        EXPECT_FALSE(jobs[0].files[0].original || jobs[0].files[0].match);
        // All rounds share one queue, so the job has to go before the next round expects exactly
        // one.
        QueueStore::remove(jobs[0].id);
        // Reset in this order because makeModel replaces the model first. The old engine would
        // otherwise outlive the model it worked for.
        engine.reset();
        model.reset();
    }
}

TEST_F(ShareEngineTest, AnApplicationThatCannotStartIsAnErrorAndTheJobStaysQueued) {
    const auto file = makeFile(home.outside(), "a.txt", "a");
    ShareEngine::Services services;
    services.launch = [] { throw LaunchError(LaunchErrorCode::notFound, "Kestrum Uploader couldn't be started."); };
    makeModel(std::move(services));
    startLoaded({file});
    model->setBackgroundUploads(true);
    model->upload();
    waitForCredential();
    drainUntil([&] { return model->phase() != Phase::handingOff; });
    EXPECT_EQ(model->phase(), Phase::finishedWithErrors);
    EXPECT_EQ(model->uploadError(), ShareEngine::notStartedText("Kestrum Uploader couldn't be started."));
    // The job is complete before the start is tried, so a failed start does not undo it.
    EXPECT_EQ(QueueStore::loadAll().size(), 1u);
    // The sheet stays open over the error.
    EXPECT_EQ(clock.sleepersWaiting(), 0u);
    EXPECT_EQ(finishes, 0);
}

TEST_F(ShareEngineTest, TheApplicationBesideThisProgramIsLookedFor) {
    // The test program has no kestrum-uploader beside it.
    try {
        // Calls the real launcher rather than the counter that makeModel puts in its place.
        ShareEngine::launchMainApp();
        FAIL() << "started a program that is not there";
    } catch (const LaunchError& error) {
        EXPECT_EQ(error.code(), LaunchErrorCode::notFound);
        EXPECT_NE(error.description().find("kestrum-uploader is missing"), std::string::npos) << error.what();
    }
    // The refused start must not leave a LaunchForUploads entry in the caches folder.
    EXPECT_FALSE(fs::exists(home.caches() / "LaunchForUploads"));
}

// A staging failure leaves no job folder behind and says why.
TEST_F(ShareEngineTest, AFailedHandOffLeavesNothingQueued) {
    const auto first = makeFile(home.outside(), "first.txt", "1");
    const auto third = makeFile(home.outside(), "third.txt", "3");
    std::vector<std::string> staged;
    // The second item vanishes between loading and staging.
    makeModel({}, [&](const ItemProvider& provider) {
        // second.txt is never written. Its item is built from first.txt, then renamed and pointed
        // at gone.txt, which does not exist, so loading succeeds and only the staging fails.
        UploadItem item = UploadItem::forFile(provider.name() == "second.txt" ? first : *provider.path);
        item.name = provider.name();
        if (provider.name() == "second.txt") item.fileURL = home.outside() / "gone.txt";
        return item;
    });
    startLoaded({first, home.outside() / "second.txt", third});
    model->setBackgroundUploads(true);
    model->upload();
    waitForCredential();
    drainUntil([&] { return model->phase() != Phase::handingOff; });
    EXPECT_EQ(model->phase(), Phase::finishedWithErrors);
    ASSERT_TRUE(model->uploadError());
    EXPECT_TRUE(model->uploadError()->starts_with("Couldn't hand the files to Kestrum Uploader: ")) << *model->uploadError();
    // At most the two sound files can have been staged. How far the hand-off gets before it stops
    // is left open.
    EXPECT_LE(model->handedOverCount(), 2);
    EXPECT_TRUE(jobFolders().empty());
    EXPECT_EQ(launches, 0);
}

// The queue's disk full while a file is copied in: the hand-off says what failed,
// the queue's disk, not the user's file.
TEST_F(ShareEngineTest, AFullQueueDiskIsToldAsSuch) {
    const auto first = makeFile(home.outside(), "first.txt", "1");
    // The function is asked about an entry and answers with an errno value, where 0 lets the write
    // pass. Here only first.txt meets a full disk.
    Directory::setWriteFault(
        [](const std::filesystem::path& entry) { return entry.filename() == "first.txt" ? ENOSPC : 0; });
    makeModel();
    startLoaded({first});
    model->setBackgroundUploads(true);
    model->upload();
    waitForCredential();
    drainUntil([&] { return model->phase() != Phase::handingOff; });
    // The fault is set through a static call and not on an object of this test, so it has to be
    // cleared here or later tests would meet it too.
    Directory::setWriteFault({});
    EXPECT_EQ(model->uploadError(),
              "Couldn't hand the files to Kestrum Uploader: Couldn't save to the upload queue: the disk is full.");
    EXPECT_TRUE(jobFolders().empty());
    EXPECT_EQ(launches, 0);
}

TEST_F(ShareEngineTest, ItemsThatAllFailToLoadAfterUploadGiveNoJob) {
    GatedLoads loads;
    makeModel({}, loads.loader());
    model->start({(home.outside() / "fail-late.txt").string()});
    // Waits for the folders only: the item stays pending until the gate opens, so startLoaded
    // would never return in time.
    drainUntil([&] { return !model->foldersLoading(); });
    model->setBackgroundUploads(true);
    model->upload();  // while the item still loads
    waitForCredential();
    // The hand-off has begun and still waits for the item. Opening the gate only after this makes
    // sure that the failure comes after Upload.
    ASSERT_EQ(model->phase(), Phase::handingOff);
    loads.open();
    drainUntil([&] { return model->phase() != Phase::handingOff; });
    EXPECT_EQ(model->phase(), Phase::finishedWithErrors);
    // No file is left after the one failure, so the hand-off ends with its general text instead of
    // queueing an empty job.
    EXPECT_EQ(model->uploadError(), ShareEngine::nothingReadText);
    EXPECT_TRUE(jobFolders().empty());
}

TEST_F(ShareEngineTest, AnItemThatFailsToLoadAfterUploadIsNotedAndKeepsTheSheetOpen) {
    GatedLoads loads;
    makeModel({}, loads.loader());
    const auto ok = makeFile(home.outside(), "ok.txt", "ok");
    model->start({ok.string(), (home.outside() / "fail-late.txt").string()});
    // A count of 1 means that ok.txt is in, while the other item is held at the gate.
    drainUntil([&] { return !model->foldersLoading() && model->loadedCount() == 1; });
    model->setBackgroundUploads(true);
    model->upload();
    waitForCredential();
    loads.open();
    drainUntil([&] { return model->phase() != Phase::handingOff; });
    EXPECT_EQ(model->phase(), Phase::handedOff);
    // One failure among several items does not spoil the hand-off: it becomes a note, and the job
    // goes out with the file that did load.
    EXPECT_EQ(model->notes(), std::vector<std::string>{"Couldn't read fail-late.txt."});
    EXPECT_EQ(QueueStore::loadAll().size(), 1u);
    // With nothing asleep on the clock, no closing has been scheduled and the note stays on view.
    EXPECT_EQ(clock.sleepersWaiting(), 0u);  // no automatic finish
}

TEST_F(ShareEngineTest, CancelDuringTheHandOffLeavesNoJob) {
    GatedLoads loads;
    makeModel({}, loads.loader());
    const auto first = makeFile(home.outside(), "first.txt", "1");
    const auto waiting = makeFile(home.outside(), "wait.txt", "2");
    model->start({first.string(), waiting.string()});
    drainUntil([&] { return !model->foldersLoading() && model->loadedCount() == 1; });
    model->setBackgroundUploads(true);
    model->upload();
    waitForCredential();
    // first.txt is staged while wait.txt is held at the gate, so the hand-off is surely caught
    // halfway.
    drainUntil([&] { return model->handedOverCount() == 1; });
    ASSERT_EQ(jobFolders().size(), 1u);  // staging, not yet a job
    EXPECT_TRUE(QueueStore::loadAll().empty());
    // Cancelled while the gate is still shut. In the other order the hand-off could complete its
    // job before it heard of the cancel.
    model->cancel();
    loads.open();
    // Must come after open(), or it could wait for a load that never ends. Once it returns, the
    // checks below need no draining.
    engine.reset();  // waits for the hand-off's end
    EXPECT_TRUE(jobFolders().empty());
    EXPECT_EQ(launches, 0);
    EXPECT_EQ(cancels, 1);
}

// ---- The upload inside this program, against the local service ----

class ShareUploadTest : public ShareEngineTest {
protected:
    // Runs before SetUp, which then writes this service's address and key into the settings. The
    // service is a member of this class, so it already exists when this body runs.
    ShareUploadTest() { useService(service); }

    // Counts how often each name is stored, so a file that was sent twice shows up as 2. Folders
    // are left out.
    std::map<std::string, int> storedNames() const {
        std::map<std::string, int> names;
        for (const auto& entry : service.entries()) {
            if (entry["type"] != "folder") ++names[entry["name"].get<std::string>()];
        }
        return names;
    }

    testing::DevService service;
};

TEST_F(ShareUploadTest, UploadsIntoANewFolderAndFinishes) {
    const auto a = makeFile(home.outside(), "a.txt", "alpha");
    const auto b = makeFile(home.outside(), "b.txt", "bravo!");
    makeModel();
    startLoaded({a, b});
    ASSERT_EQ(model->phase(), Phase::ready);
    model->setUseNewFolder(true);
    model->setNewFolderName(" Trip ");
    model->upload();
    waitForCredential();
    EXPECT_EQ(model->phase(), Phase::uploading);
    drainUntil([&] { return model->phase() != Phase::uploading; });
    ASSERT_EQ(model->phase(), Phase::done) << model->uploadError().value_or("");
    EXPECT_EQ(model->uploadedCount(), 2);
    EXPECT_EQ(model->doneCount(), 2);
    EXPECT_EQ(model->overallProgress(), 1.0);
    // "alpha" has 5 bytes and "bravo!" has 6, which makes 11.
    EXPECT_EQ(model->originalBytes(), 11);
    EXPECT_EQ(model->destinationName(), "Trip");
    // The folder exists now, so the model turns from creating it to selecting it. Otherwise a
    // further upload would ask for a new folder again.
    EXPECT_FALSE(model->useNewFolder());
    std::optional<std::int64_t> tripID;
    for (const auto& folder : service.folders()) {
        // The service gives out the id, so the test looks it up by the trimmed name before
        // comparing it with the model and the settings.
        if (folder["name"] == "Trip") tripID = folder["id"].get<std::int64_t>();
    }
    ASSERT_TRUE(tripID);
    EXPECT_EQ(model->selectedFolderID(), *tripID);
    EXPECT_EQ(settings.integer(SettingsKey::lastFolderID), *tripID);
    EXPECT_EQ(model->folders().back().path, "Trip");
    for (const auto& entry : service.entries()) {
        if (entry["type"] != "folder") {
            EXPECT_EQ(entry["parent_id"], *tripID) << entry;
        }
    }
    EXPECT_EQ(storedNames(), (std::map<std::string, int>{{"a.txt", 1}, {"b.txt", 1}}));
    // The files shared in place stay.
    EXPECT_TRUE(fs::exists(a) && fs::exists(b));
    advanceWhenWaiting(ShareModel::autoFinishDelay);
    drainUntil([&] { return finishes == 1; });
}

TEST_F(ShareUploadTest, AnUnauthorizedAnswerMidwayFailsTheRestWithoutSignOut) {
    std::vector<fs::path> files;
    for (int i = 0; i < 8; ++i) files.push_back(makeFile(home.outside(), "f" + std::to_string(i) + ".txt", "x"));
    // The first presign passes, every later one is refused.
    nlohmann::json actions = nlohmann::json::array({{{"delayMs", 0}}});
    // Each request uses up one action. The one above adds no delay and lets its request through;
    // the eight here are more than the seven files left, so none of those slips past.
    for (int i = 0; i < 8; ++i) actions.push_back({{"status", 401}, {"json", {{"message", "Unauthenticated."}}}});
    service.addFault({{"server", "api"}, {"path", "/api/v1/s3/simple/presign"}, {"actions", actions}});
    makeModel();
    startLoaded(files);
    model->upload();
    waitForCredential();
    drainUntil([&] { return model->phase() != Phase::uploading; });
    EXPECT_EQ(model->phase(), Phase::finishedWithErrors);
    EXPECT_TRUE(model->aborted());
    EXPECT_GE(model->uploadedCount(), 1);
    // Items sent and items failed add up to all 8, so a file that was not tried after the stop
    // still counts as failed, and none is counted twice.
    EXPECT_EQ(model->uploadedCount() + static_cast<std::int64_t>(model->failures().size()), 8);
    for (const auto& failure : model->failures()) {
        EXPECT_EQ(failure.message, "Kestrum rejected the API key. Create a new one in Account settings \u2192 API keys.");
    }
    // Still on the result, with the credential kept for Retry.
    EXPECT_TRUE(keyring->stored().has_value());
    EXPECT_EQ(model->phase(), Phase::finishedWithErrors);
}

TEST_F(ShareUploadTest, RetryUploadsOnlyTheFailedItemsAndAddsToTheTotals) {
    const auto a = makeFile(home.outside(), "a.txt", "alpha");
    const auto b = makeFile(home.outside(), "b.txt", "bravo");
    // A single action, so one request is refused and the next ones pass. Which of the two files it
    // hits does not matter to the checks below.
    service.addFault({{"server", "api"}, {"path", "/api/v1/s3/simple/presign"},
                      {"actions", nlohmann::json::array({{{"status", 500}, {"json", {{"message", "Boom"}}}}})}});
    makeModel();
    startLoaded({a, b});
    model->upload();
    waitForCredential();
    drainUntil([&] { return model->phase() != Phase::uploading; });
    ASSERT_EQ(model->phase(), Phase::finishedWithErrors);
    ASSERT_EQ(model->failures().size(), 1u);
    EXPECT_EQ(model->uploadedCount(), 1);
    model->retryFailures();
    waitForCredential();
    EXPECT_EQ(model->retryCount(), 1);
    drainUntil([&] { return model->phase() != Phase::uploading; });
    EXPECT_EQ(model->phase(), Phase::done);
    // The total runs across both attempts, 1 + 1 = 2, while doneCount covers only the one item of
    // the retry. The bytes add up as well: 5 + 5 = 10.
    EXPECT_EQ(model->uploadedCount(), 2);
    EXPECT_EQ(model->doneCount(), 1);
    EXPECT_EQ(model->originalBytes(), 10);
    // One copy of each name shows that the file which got through the first time was not sent
    // again.
    EXPECT_EQ(storedNames(), (std::map<std::string, int>{{"a.txt", 1}, {"b.txt", 1}}));
}

TEST_F(ShareUploadTest, CancelDuringTheUploadStopsAndChangesNothing) {
    // At 100,000 bytes a second these 4,000,000 bytes would take about 40 s, so the upload is
    // still running when it is cancelled.
    const auto big = makeFile(home.outside(), "big.bin", std::string(4'000'000, 'b'));
    service.addFault({{"server", "storage"}, {"method", "PUT"}, {"path", "/kestrum/*"},
                      {"actions", nlohmann::json::array({{{"rateBytesPerSec", 100'000}}})}});
    makeModel();
    startLoaded({big});
    model->upload();
    waitForCredential();
    // Waits until an item is really on its way, so that the cancel meets a running upload and not
    // its preparation.
    drainUntil([&] { return !model->active().empty(); });
    model->cancel();
    // Ends the engine's work before the checks, so nothing can still change what they look at.
    engine.reset();
    // Cancelling brings no phase of its own: the model stays where it was.
    EXPECT_EQ(model->phase(), Phase::uploading);
    // A cancelled upload is not remembered as the last folder used.
    EXPECT_EQ(settings.integer(SettingsKey::lastFolderID), std::nullopt);
    EXPECT_TRUE(storedNames().empty());
    // The model's own work folder is cleared away, but the file the user shared must stay.
    EXPECT_FALSE(fs::exists(model->workDirectory()));
    EXPECT_TRUE(fs::exists(big));
}

}  // namespace
}  // namespace kestrum
