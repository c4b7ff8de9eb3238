/*
 * Exercises ShareModel from loading shared items through sign-in, folder listing and size estimate
 * to choosing an upload road. The fixtures replace its surroundings: loads, HTTP, clock and roads
 * are fakes, and work posted for the main thread runs only when a test drains the manual executor.
 * A typical test starts the model, lets workers post back until a condition holds, then checks the
 * model's state or the request a road took. The later tests put a Secret Service keyring, fake or
 * real, on a private session bus to cover slow, locked and silent keyrings.
 */
#include "share/share_model.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "base/manual_executor.h"
#include "core/kestrum_error.h"
#include "platform/http/http_error.h"
#include "share/share_roads.h"
#include "support/share_fixture.h"
#include "support/dev_service.h"
#include "platform/desktop/secret_service_credential_store.h"
#include "support/fake_credential_store.h"
#include "support/fake_http_client.h"
#include "support/background_call.h"
#include "support/fake_secret_service.h"
#include "support/keyring_daemon.h"
#include "support/run_tool.h"
#include "support/private_bus.h"
#include "support/temp_dir.h"
#include "support/wait_for_posts.h"

namespace kestrum {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Phase = ShareModel::Phase;
using Kind = ShareModel::Kind;
using testing::FakeHttpClient;
using testing::RecordedRequest;

// The settings, the stored credential, the backend cache and the keyring item below are all tied
// to this address. An entry kept for another address does not count for these shares.
const std::string server = "https://drive.example.org";

// Loads items by name, as the tests decide: a name that begins with "fail" fails,
// one that begins with "wait" waits until the test opens its gate.
class FakeLoads {
public:
    // Runs on the model's worker threads. The name is recorded and the load counted before a gate
    // can hold it, so a test that sees the start knows the load is under way. The lock is given up
    // while waiting, so other loads still get in.
    UploadItem load(const ItemProvider& provider) {
        const std::string name = provider.name();
        {
            std::unique_lock lock(mutex_);
            // Kept in the order loads begin, which is not the order they end: a held name stays
            // here while later ones finish.
            started_.push_back(name);
            ++running_;
            // A held load still counts as running, so the peak shows how many the model let run
            // side by side. With four gates closed it reaches 4, and a fifth start before one
            // opens would make it 5.
            peak_ = std::max(peak_, running_);
            changed_.notify_all();
            if (name.starts_with("wait")) changed_.wait(lock, [&] { return open_.contains(name); });
            --running_;
        }
        // Thrown after the count went down and the lock was released, so a failing load neither
        // distorts the peak nor blocks the others. The message is the text the model later lists
        // among its prepare errors.
        if (name.starts_with("fail")) throw std::runtime_error("Couldn't read " + name + ".");
        UploadItem item;
        item.id = Uuid::make();
        // The size and the loaded name are looked up by the shared name, not by the new one, and
        // without the lock. Set them before the share starts, or while that item waits at its gate
        // and no other load runs.
        item.name = renamed_.contains(name) ? renamed_.at(name) : name;
        item.fileURL = "/shared" / fs::path(name);
        item.sourceURL = item.fileURL;
        item.size = sizes_.contains(name) ? sizes_.at(name) : 1'000;
        return item;
    }

    // A gate stays open once opened, so it does not matter whether the load has reached it yet.
    // All waiters are woken because loads and the test share one condition variable.
    void open(const std::string& name) {
        std::lock_guard lock(mutex_);
        open_.insert(name);
        changed_.notify_all();
    }
    void setSize(const std::string& name, std::int64_t size) { sizes_[name] = size; }
    void rename(const std::string& name, const std::string& loadedName) { renamed_[name] = loadedName; }
    // Blocks the test thread without draining the executor, so it only sees starts that need no
    // posted work. The assertion gives up after 10 s and leaves this function, not the calling
    // test.
    void waitForStarts(std::size_t count) {
        std::unique_lock lock(mutex_);
        ASSERT_TRUE(changed_.wait_for(lock, 10s, [&] { return started_.size() >= count; }));
    }
    std::vector<std::string> started() const {
        std::lock_guard lock(mutex_);
        return started_;
    }
    int peak() const {
        std::lock_guard lock(mutex_);
        return peak_;
    }

private:
    // Guards the start list, the open gates and the two counters, which the test thread and the
    // workers both touch.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> started_;
    std::set<std::string> open_;
    std::map<std::string, std::int64_t> sizes_;
    std::map<std::string, std::string> renamed_;
    int running_ = 0;
    int peak_ = 0;
};

// Everything a ShareModel needs, with the parts a test steers as members. The services hold
// references to the clock, the loads and the photo counters, and the model is declared after them,
// so it is destroyed first and its workers cannot outlive what they use.
struct ShareModelFixture {
    testing::TempDir dir;
    std::shared_ptr<testing::FakeCredentialStore> keyring = std::make_shared<testing::FakeCredentialStore>();
    SettingsStore settings{SettingsFile(dir / "settings.json"), keyring};
    ManualExecutor main;
    ManualClock clock;
    FakeLoads loads;
    testing::RecordingShareRoads roads;
    std::mutex httpMutex;
    // By default the service knows no path, so a test that sets no answer sees failed folder
    // listings and no upload backend.
    std::function<HttpResponse(const RecordedRequest&)> answer = [](const RecordedRequest&) {
        return FakeHttpClient::text(404, "");
    };
    // Requests arrive on worker threads. The lock is held for the whole answer, so setAnswer
    // cannot swap the function while it runs, but an answer that blocked would also block
    // setAnswer.
    std::shared_ptr<FakeHttpClient> http = std::make_shared<FakeHttpClient>([this](const RecordedRequest& r, auto) {
        std::lock_guard lock(httpMutex);
        return answer(r);
    });
    // Atomic because samples are converted away from the test thread. The list of formats below
    // has no such protection, so read it only once the estimate has ended.
    std::atomic<int> photoConversions{0};
    std::vector<ImageFormat> convertedFormats;
    std::unique_ptr<ShareModel> model;
    // These two count the callbacks of the model, so a test can tell that a share ended exactly
    // once and in which way.
    int finishes = 0;
    int cancels = 0;

    // The server address is stored in both cases. Signed out means only that the keyring holds no
    // credential for it.
    explicit ShareModelFixture(bool signedIn = true) {
        settings.setText(SettingsKey::serverURL, server);
        if (signedIn) settings.setCredential("demo-key", server);
        makeModel();
    }

    // May be called again to act as a new share over the same settings, keyring and roads. The
    // services are built afresh each time, so a change to `http` takes effect only with the next
    // call.
    void makeModel() {
        ShareServices services;
        services.clock = &clock;
        services.session = http;
        services.workRoot = dir / "work";
        services.loadItem = [this](const ItemProvider& provider) { return loads.load(provider); };
        // A fixed day keeps the proposed folder name predictable: it becomes "Photos 2026-03-05".
        services.today = [] { return std::chrono::year{2026} / std::chrono::March / 5; };
        services.cleanQueue = [] {};  // the queue of whoever runs the tests stays untouched
        // Every photo shrinks to a tenth.
        services.convertPhotoSample = [this](const UploadItem& photo, const ImageOptions& options,
                                             const fs::path&) -> std::optional<UploadItem> {
            ++photoConversions;
            convertedFormats.push_back(options.format);
            // The copy keeps the id and name and changes only the size, so an estimate can be
            // worked out by hand: a photo of 2,000,000 bytes counts as 200,000.
            UploadItem converted = photo;
            converted.size = photo.size / 10;
            return converted;
        };
        model = std::make_unique<ShareModel>(settings, main, std::move(services));
        model->setRoads(&roads);
        model->setOnFinish([this] { ++finishes; });
        model->setOnCancel([this] { ++cancels; });
    }

    void setAnswer(std::function<HttpResponse(const RecordedRequest&)> handler) {
        std::lock_guard lock(httpMutex);
        answer = std::move(handler);
    }

    // Runs posted work until the condition holds (worker threads post as they end).
    void drainUntil(const std::function<bool()>& condition) { testing::drainUntil(main, condition); }

    // Puts all items in one folder, /shared. Tests that care about the parent folder or pass a web
    // address call the model's start themselves.
    void start(const std::vector<std::string>& names) {
        std::vector<std::string> arguments;
        for (const auto& name : names) arguments.push_back("/shared/" + name);
        model->start(arguments);
    }
    // Starts and waits until every item is handled and the keyring answered.
    void startLoaded(const std::vector<std::string>& names) {
        start(names);
        drainUntil([&] {
            return model->loadedCount() == static_cast<std::int64_t>(names.size()) && !model->readingCredential();
        });
    }
    // Lets the reads of the credential (on workers) come back.
    void waitForCredential() { drainUntil([&] { return !model->readingCredential(); }); }
    // Upload, once the credential it reads is back.
    void upload() {
        model->upload();
        waitForCredential();
    }
    void drainListing() { drainUntil([&] { return !model->foldersLoading(); }); }

    // The estimate waits on the manual clock: once `scheduled` waits began and
    // only the last one still waits, let it pass.
    void passEstimateDelay(std::size_t scheduled) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while ((clock.sleeps().size() < scheduled || clock.sleepersWaiting() != 1) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_EQ(clock.sleepersWaiting(), 1u);
        clock.advance(ShareModel::estimateDelay);
    }
};

// Changes only the image options and leaves video at its default, so a share converted with these
// settings needs work for its photos alone.
ConversionSettings imagesTo(ImageFormat format) {
    ConversionSettings settings;
    settings.image = {format, QualityLevel::medium, 2048, 0.85};
    return settings;
}

// Holidays names Photos as its parent, which is what makes its path "Photos / Holidays". Any other
// request gets a 404, among them the drive page that the backend lookup asks for.
HttpResponse folderListing(const RecordedRequest& request) {
    if (request.path() == "/api/v1/drive/workspace-folders") {
        return FakeHttpClient::reply(200, {{"folders",
                                            {{{"id", 1}, {"name", "Photos"}},
                                             {{"id", 2}, {"name", "Documents"}},
                                             {{"id", 3}, {"name", "Holidays"}, {"parent_id", 1}}}}});
    }
    return FakeHttpClient::text(404, "");
}

// The share opens as ready before it knows whether a credential exists, and the keyring's answer
// then decides between the folder list and the sign-in form.
TEST(ShareModel, StartsReadyWithFoldersOrSigningIn) {
    ShareModelFixture signedOut(false);
    signedOut.start({"a.jpg"});
    // Until the keyring answered: ready, the folders loading, Upload not yet possible.
    EXPECT_TRUE(signedOut.model->readingCredential());
    EXPECT_EQ(signedOut.model->phase(), Phase::ready);
    EXPECT_TRUE(signedOut.model->foldersLoading());
    EXPECT_FALSE(signedOut.model->canUpload());
    signedOut.waitForCredential();
    EXPECT_EQ(signedOut.model->phase(), Phase::signIn);
    EXPECT_FALSE(signedOut.model->foldersLoading());
    EXPECT_EQ(signedOut.model->accountLabel(), std::nullopt);

    ShareModelFixture signedIn;
    signedIn.setAnswer(folderListing);
    signedIn.start({"a.jpg"});
    EXPECT_EQ(signedIn.model->phase(), Phase::ready);
    EXPECT_TRUE(signedIn.model->foldersLoading());
    signedIn.drainListing();
    EXPECT_EQ(signedIn.model->phase(), Phase::ready);
    EXPECT_EQ(signedIn.model->uploadError(), std::nullopt);
    EXPECT_EQ(signedIn.model->folders().size(), 3u);
    // The path is built from the parent's name, since the service sends only names and parent ids.
    EXPECT_EQ(signedIn.model->folders()[2].path, "Photos / Holidays");
    // No e-mail address is stored here, so the label falls back to the kind of credential.
    EXPECT_EQ(signedIn.model->accountLabel(), "API key");
}

TEST(ShareModel, SigningInInTheSheetListsTheFolders) {
    ShareModelFixture f(false);
    f.setAnswer([](const RecordedRequest& request) {
        // Signing in with a key asks for the space usage, which folderListing alone would answer
        // with a 404.
        if (request.path() == "/api/v1/user/space-usage") return FakeHttpClient::reply(200, {{"used", 1}});
        return folderListing(request);
    });
    f.start({"a.jpg"});
    f.waitForCredential();
    // The mode is switched first, because the form does not start out asking for an API key.
    f.model->signIn().toggleMode();
    f.model->signIn().setApiKey("new-key");
    f.model->signIn().submit();
    // Two waits are needed: the form's worker has to end, and what it posted has to run on the
    // executor before the phase changes and the listing starts.
    f.model->signIn().waitForWorker();
    f.drainUntil([&] { return f.model->phase() == Phase::ready && !f.model->foldersLoading(); });
    EXPECT_EQ(f.model->folders().size(), 3u);
    EXPECT_EQ(f.keyring->stored(), "new-key");
}

// Kinds come from the file extension, whatever its case, and a name without one counts as other.
// The proposed folder name is the parent folder that all items share.
TEST(ShareModel, KindsTitleAndTheProposedFolderName) {
    ShareModelFixture f;
    f.model->start({"/p/Holidays/a.JPG", "/p/Holidays/b.mov", "/p/Holidays/c.pdf", "/p/Holidays/d"});
    EXPECT_EQ(f.model->kinds(), (std::vector<Kind>{Kind::image, Kind::video, Kind::other, Kind::other}));
    EXPECT_EQ(f.model->newFolderName(), "Holidays");

    ShareModelFixture mixed;
    // A web address is of kind other, even when it ends in .jpg, and it has no local folder. The
    // items then share no parent, so the name falls back to "Photos" and the date.
    mixed.model->start({"/p/A/a.jpg", "https://example.com/b.jpg"});
    EXPECT_EQ(mixed.model->kinds(), (std::vector<Kind>{Kind::image, Kind::other}));
    EXPECT_EQ(mixed.model->newFolderName(), "Photos 2026-03-05");
    // The year is padded to four digits.
    EXPECT_EQ(ShareModel::defaultNewFolderName(std::chrono::year{987} / 12 / 31), "Photos 0987-12-31");
}

TEST(ShareModel, LoadingRecordsEachItemBeforeTheStreamGivesIt) {
    ShareModelFixture f;
    // The shared name picture.bin would be of kind other, while the loaded name picture.mp4 makes
    // it a video.
    f.loads.rename("picture.bin", "picture.mp4");
    f.start({"wait-a.jpg", "fail-b.png", "c.mov", "picture.bin"});
    // The loaded file's kind replaces the guess from the shared name.
    f.drainUntil([&] { return f.model->loadedCount() == 3; });
    EXPECT_EQ(f.model->kinds(), (std::vector<Kind>{Kind::image, Kind::image, Kind::video, Kind::video}));
    EXPECT_EQ(f.model->prepareErrors(), (std::vector<std::string>{"Couldn't read fail-b.png."}));
    EXPECT_EQ(f.model->pendingCount(), 1);
    EXPECT_EQ(f.model->expectedCount(), 3);

    auto& stream = *f.model->itemStream();
    std::vector<std::string> streamed;
    for (int i = 0; i < 2; ++i) {
        // This would block the test thread if nothing had been yielded. Two items are ready here,
        // because the failed one never enters the stream.
        const auto item = stream.next();
        ASSERT_TRUE(item);
        // Recorded first.
        EXPECT_TRUE(std::any_of(f.model->items().begin(), f.model->items().end(),
                                [&](const UploadItem& recorded) { return recorded.id == item->id; }));
        streamed.push_back(item->name);
    }
    // The two loads ran on different workers, so either may have come first.
    std::sort(streamed.begin(), streamed.end());
    EXPECT_EQ(streamed, (std::vector<std::string>{"c.mov", "picture.mp4"}));

    f.loads.open("wait-a.jpg");
    f.drainUntil([&] { return f.model->loadedCount() == 4; });
    EXPECT_EQ(f.model->items().back().name, "wait-a.jpg");  // in the order loads finished
    EXPECT_EQ(stream.next()->name, "wait-a.jpg");
    // The stream ends only after the last pending load was handled, and that takes posted work,
    // hence the drain before asking for the item after the last.
    f.drainUntil([&] { return stream.finished(); });
    EXPECT_EQ(stream.next(), std::nullopt);
    EXPECT_EQ(f.model->pendingCount(), 0);
}

TEST(ShareModel, AtMostFourItemsLoadAtOnce) {
    ShareModelFixture f;
    f.start({"wait-1.jpg", "wait-2.jpg", "wait-3.jpg", "wait-4.jpg", "wait-5.jpg", "wait-6.jpg"});
    f.loads.waitForStarts(4);
    // Time for a fifth load to begin if the limit did not hold. The test cannot wait for something
    // that must not happen.
    std::this_thread::sleep_for(20ms);
    // The first four may reach the fake in any order, so the names are sorted before they are
    // compared.
    auto first = f.loads.started();
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first, (std::vector<std::string>{"wait-1.jpg", "wait-2.jpg", "wait-3.jpg", "wait-4.jpg"}));
    // One finished load frees one place, and the next item in the shared order takes it. The other
    // gates are still closed, so wait-5 is the only load that can have begun since.
    f.loads.open("wait-2.jpg");
    f.loads.waitForStarts(5);
    EXPECT_EQ(f.loads.started().back(), "wait-5.jpg");
    for (const char* name : {"wait-1.jpg", "wait-3.jpg", "wait-4.jpg", "wait-5.jpg", "wait-6.jpg"}) f.loads.open(name);
    f.drainUntil([&] { return f.model->loadedCount() == 6; });
    // Checked at the end, so it covers the whole run, including the moments when one load ended
    // and the next took its place.
    EXPECT_EQ(f.loads.peak(), 4);
}

// With no loads to wait for, nothing would ever end the stream later, so start has to end it.
TEST(ShareModel, NoItemsFinishesTheStreamAtOnce) {
    ShareModelFixture f;
    f.model->start({});
    f.drainUntil([&] { return f.model->itemStream()->finished(); });
    EXPECT_EQ(f.model->summary(), "Nothing to upload");
    EXPECT_EQ(f.model->expectedCount(), 0);
    EXPECT_FALSE(f.model->canUpload());
    EXPECT_FALSE(f.model->estimating());
    // An empty share has no estimate at all, unlike a share whose loads all failed, which has an
    // estimate of 0.
    EXPECT_EQ(f.model->estimatedBytes(), std::nullopt);
}

// Cancel comes while one item is loaded and another is held inside its load, so it has to end the
// share without waiting for that worker.
TEST(ShareModel, CancelDuringLoadingEndsEverythingOnce) {
    ShareModelFixture f;
    f.start({"a.jpg", "wait-b.jpg"});
    f.drainUntil([&] { return f.model->loadedCount() == 1; });
    // The path is kept here so that the folder can still be looked for after the share has ended.
    const fs::path work = f.model->workDirectory();
    EXPECT_TRUE(fs::is_directory(work));
    EXPECT_TRUE(fs::exists(work / ShareWorkDirectory::lockName));

    f.model->cancel();
    EXPECT_EQ(f.cancels, 1);
    EXPECT_FALSE(fs::exists(work));
    // The stream ends after what was yielded before.
    EXPECT_EQ(f.model->itemStream()->next()->name, "a.jpg");
    EXPECT_EQ(f.model->itemStream()->next(), std::nullopt);
    // A load that ends afterwards is not recorded.
    f.loads.open("wait-b.jpg");
    // Gives the late load time to post its result, which the drain then runs. The count must stay
    // at 1 although that work was carried out.
    std::this_thread::sleep_for(20ms);
    f.main.drain();
    EXPECT_EQ(f.model->loadedCount(), 1);

    // A share ends once: later calls, whether cancel or finish, reach neither callback.
    f.model->cancel();
    f.model->finish();
    EXPECT_EQ(f.cancels, 1);
    EXPECT_EQ(f.finishes, 0);
}

// The counterpart of the cancel test: the first way of ending decides, and a cancel after finish
// is not reported.
TEST(ShareModel, FinishRemovesTheWorkFolderOnce) {
    ShareModelFixture f;
    f.startLoaded({"a.jpg"});
    const fs::path work = f.model->workDirectory();
    f.model->finish();
    f.model->finish();
    f.model->cancel();
    EXPECT_EQ(f.finishes, 1);
    EXPECT_EQ(f.cancels, 0);
    EXPECT_FALSE(fs::exists(work));
}

TEST(ShareModel, OldWorkFoldersOfOtherSharesGo) {
    ShareModelFixture f;
    const fs::path old = f.dir / "work" / "KestrumShare-OLD";
    fs::create_directories(old);
    // Set after the folder was created, because creating it stamps the present time. Two hours
    // back makes it old enough to be removed.
    fs::last_write_time(old, fs::file_time_type::clock::now() - 2h);
    f.start({"a.jpg"});
    // The folder is removed in the background, so the condition looks at the disk again until it
    // is gone. The share's own folder, just made, must survive the same sweep.
    f.drainUntil([&] { return !fs::exists(old); });
    EXPECT_TRUE(fs::exists(f.model->workDirectory()));
}

TEST(ShareModel, CountsAndSummaryFollowTheLoads) {
    ShareModelFixture f;
    f.loads.setSize("a.jpg", 1'000'000);
    f.loads.setSize("b.mp4", 1'200'000);
    f.loads.setSize("c.mov", 1'000'000);
    f.start({"a.jpg", "b.mp4", "wait-c.mov"});
    // The held video already counts in "2 videos", because kinds are guessed from the shared
    // names. The progress part counts handled items, hence "2 of 3".
    f.drainUntil([&] { return f.model->loadedCount() == 2; });
    const std::string dot = " \u00B7 ";
    EXPECT_EQ(f.model->summary(), "1 photo, 2 videos" + dot + "preparing 2 of 3\u2026");
    // The load reads its size after it passes the gate, so setting it while the item waits is in
    // time.
    f.loads.setSize("wait-c.mov", 1'000'000);
    f.loads.open("wait-c.mov");
    f.drainUntil([&] { return f.model->loadedCount() == 3; });
    // 1,000,000 + 1,200,000 + 1,000,000 bytes, shown in decimal units as 3.2 MB.
    EXPECT_EQ(f.model->totalBytes(), 3'200'000);
    EXPECT_EQ(f.model->summary(), "1 photo, 2 videos" + dot + "3.2 MB");
    EXPECT_TRUE(f.model->hasImages());
    EXPECT_TRUE(f.model->hasVideos());

    ShareModelFixture failing;
    failing.startLoaded({"fail-a.jpg", "fail-b.jpg", "c.txt"});
    EXPECT_EQ(failing.model->expectedCount(), 1);
    // Failed items stay in the counts by kind but add nothing to the size: two photos are named,
    // while the 1 KB is the text file alone.
    EXPECT_EQ(failing.model->summary(), "2 photos, 1 file" + dot + "1 KB");
}

// With a loaded item and a credential, only the name of a new folder can stand in the way. It
// needs at least three characters once blanks at the ends are cut off.
TEST(ShareModel, WhenUploadIsPossible) {
    struct Case {
        std::string what;
        bool useNewFolder;
        std::string newFolderName;
        bool expected;
    };
    // Characters are counted as a reader sees them, not as code points. Two letters with combining
    // accents are four code points but count as 2, while a flag, a toned emoji and a letter are
    // five code points and count as 3.
    const Case cases[] = {
        {"existing folder", false, "", true},
        {"two letters", true, "ab", false},
        {"blanks only", true, "     ", false},
        {"three letters between blanks", true, " abc ", true},
        {"two letters with combining accents", true, "e\u0301e\u0301", false},
        {"a flag, a toned emoji and a letter", true, "\U0001F1EB\U0001F1F7\U0001F44D\U0001F3FDa", true},
        {"three accented letters", true, "\u00e9t\u00e9", true},
    };
    for (const auto& c : cases) {
        ShareModelFixture f;
        f.startLoaded({"a.jpg"});
        f.model->setUseNewFolder(c.useNewFolder);
        f.model->setNewFolderName(c.newFolderName);
        EXPECT_EQ(f.model->canUpload(), c.expected) << c.what;
    }

    ShareModelFixture signingIn(false);
    signingIn.startLoaded({"a.jpg"});
    EXPECT_FALSE(signingIn.model->canUpload());

    ShareModelFixture allFailed;
    // The photo format is set so that a loaded photo would need an estimate. With every load
    // failed there is no photo left to sample.
    allFailed.model->setConversion(imagesTo(ImageFormat::heic));
    allFailed.startLoaded({"fail-a.jpg"});
    EXPECT_FALSE(allFailed.model->canUpload());
    // Nothing to estimate: the sheet shows no estimate as running.
    EXPECT_FALSE(allFailed.model->estimating());
    EXPECT_EQ(allFailed.model->estimatedBytes(), 0);

    // While items still load Upload is already possible; once a road took the
    // stream it is not.
    ShareModelFixture loading;
    loading.start({"a.jpg", "wait-b.jpg"});
    loading.waitForCredential();
    EXPECT_TRUE(loading.model->canUpload());
    // The road takes the stream with one item still loading and receives the rest as it arrives.
    // The stream can be taken once, so a second upload is ruled out.
    loading.upload();
    EXPECT_FALSE(loading.model->canUpload());
    loading.loads.open("wait-b.jpg");
}

// Three questions that build on each other: does any item need converting, does that take FFmpeg,
// and must the upload therefore be handed off.
TEST(ShareModel, ConversionFFmpegAndTheRoad) {
    struct Case {
        std::string what;
        std::vector<std::string> names;
        VideoOptions video;
        ImageOptions image;
        bool needsFFmpeg;
        bool needsConversion;
    };
    // Default options ask for no conversion, for videos as for photos, so each case below differs
    // from them only in what it tests.
    const VideoOptions original;
    const VideoOptions h264{VideoFormat::mp4H264, QualityLevel::original};
    const VideoOptions vp9{VideoFormat::webmVP9, QualityLevel::original};
    const ImageOptions keep;
    // What counts is the pairing of option and item. H.264 from an MP4 is a conversion that needs
    // no FFmpeg, from Matroska or WebM it does, and VP9 needs it for an MP4 too. Video options
    // mean nothing in a share without videos, and a quality level alone is enough to convert a
    // photo.
    const Case cases[] = {
        {"video kept, a Matroska file", {"a.MKV"}, original, keep, false, false},
        {"H.264 asked, a Matroska file", {"a.MKV"}, h264, keep, true, true},
        {"H.264 asked, an MP4", {"a.mp4"}, h264, keep, false, true},
        {"VP9 asked, no video", {"a.jpg"}, vp9, keep, false, false},
        {"VP9 asked, an MP4", {"a.mp4"}, vp9, keep, true, true},
        {"photos at a higher level", {"a.jpg"}, original, {ImageFormat::original, QualityLevel::high}, false, true},
        {"H.264 asked, a WebM among photos", {"a.jpg", "b.webm"}, h264, keep, true, true},
    };
    for (const auto& c : cases) {
        ShareModelFixture f;
        ConversionSettings settings;
        settings.video = c.video;
        settings.image = c.image;
        f.model->setConversion(settings);
        f.startLoaded(c.names);
        EXPECT_EQ(f.model->needsFFmpeg(), c.needsFFmpeg) << c.what;
        EXPECT_EQ(f.model->needsConversion(), c.needsConversion) << c.what;
        // Both switches are off in these cases, so the need for FFmpeg is the only reason to hand
        // off.
        EXPECT_EQ(f.model->mustHandOff(), c.needsFFmpeg) << c.what;
    }

    ShareModelFixture f;
    ConversionSettings locationOnly;
    // Removing the location alone does not count as a conversion, so this share could still upload
    // from the sheet. Each switch is then tried by itself as a reason to hand off.
    locationOnly.removeLocation = true;
    f.model->setConversion(locationOnly);
    f.startLoaded({"a.jpg"});
    EXPECT_FALSE(f.model->needsConversion());
    EXPECT_FALSE(f.model->mustHandOff());
    f.model->setRemoveAfterUpload(true);
    EXPECT_TRUE(f.model->mustHandOff());
    f.model->setRemoveAfterUpload(false);
    f.model->setBackgroundUploads(true);
    EXPECT_TRUE(f.model->mustHandOff());
}

// The label is the stored e-mail address without blanks at its ends. A blank or missing address
// gives "API key", and without a credential there is no label.
TEST(ShareModel, AccountLabel) {
    struct Case {
        std::optional<std::string> email;
        bool credential;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"  ann@example.org ", true, "ann@example.org"},
        {"   ", true, "API key"},
        {std::nullopt, true, "API key"},
        {std::nullopt, false, std::nullopt},
    };
    for (const auto& c : cases) {
        ShareModelFixture f(c.credential);
        // Left unset for the missing cases, because a stored blank address is a case of its own.
        if (c.email) f.settings.setText(SettingsKey::accountEmail, *c.email);
        f.start({"a.jpg"});
        f.waitForCredential();
        EXPECT_EQ(f.model->accountLabel(), c.expected) << c.email.value_or("no e-mail");
    }
}

TEST(ShareModel, SwitchesAndOptionsAreSavedOnEveryChange) {
    ShareModelFixture f;
    EXPECT_FALSE(f.model->removeAfterUpload());
    EXPECT_FALSE(f.model->backgroundUploads());
    f.model->setBackgroundUploads(true);
    f.model->setRemoveAfterUpload(true);
    EXPECT_EQ(f.settings.boolean(SettingsKey::backgroundUploads), true);
    EXPECT_EQ(f.settings.boolean(SettingsKey::removeAfterUpload), true);
    const ConversionSettings heic = imagesTo(ImageFormat::heic);
    // Saved by the setter itself, so the choice lasts even if the share is cancelled and never
    // uploads.
    f.model->setConversion(heic);
    EXPECT_EQ(f.settings.conversion(), heic);

    // A new share starts from what was saved; a value of another type reads as off.
    f.makeModel();
    EXPECT_TRUE(f.model->backgroundUploads());
    EXPECT_TRUE(f.model->removeAfterUpload());
    EXPECT_EQ(f.model->conversion(), heic);
    f.settings.setText(SettingsKey::backgroundUploads, "yes");
    f.makeModel();
    EXPECT_FALSE(f.model->backgroundUploads());

    // The same value is stored again.
    f.settings.remove(SettingsKey::conversion);
    f.model->setConversion(heic);
    EXPECT_TRUE(f.settings.text(SettingsKey::conversion));
}

// An estimate converts samples, which is costly, so it starts only after the settings have been
// left alone for a while. Each change drops the wait under way and begins a new one.
TEST(ShareModel, EstimateWaitsThenSamplesOnce) {
    ShareModelFixture f;
    f.model->setConversion(imagesTo(ImageFormat::heic));
    f.loads.setSize("a.jpg", 2'000'000);
    f.startLoaded({"a.jpg", "b.txt"});
    EXPECT_TRUE(f.model->estimating());
    f.main.drain();
    EXPECT_EQ(f.photoConversions, 0);  // still waiting

    // Two changes 100 ms apart: one estimate, for the second settings.
    f.clock.advance(250ms);
    f.model->setConversion(imagesTo(ImageFormat::webp));
    f.clock.advance(100ms);
    f.model->setConversion(imagesTo(ImageFormat::avif));
    // The third wait belongs to the AVIF settings. The two before it were replaced and must be
    // gone before the clock moves on.
    f.passEstimateDelay(3);
    f.drainUntil([&] { return !f.model->estimating(); });
    // The photo shrinks from 2,000,000 to 200,000 bytes, and the text file adds its 1,000
    // unchanged.
    EXPECT_EQ(f.model->estimatedBytes(), 200'000 + 1'000);
    EXPECT_EQ(f.convertedFormats, (std::vector<ImageFormat>{ImageFormat::avif}));
    // A change starts the full delay again; it does not use up the rest of the earlier one.
    for (const auto& sleep : f.clock.sleeps()) EXPECT_EQ(sleep, ShareModel::estimateDelay);
    // The estimate's folder is gone again.
    for (const auto& entry : fs::directory_iterator(f.model->workDirectory())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("estimate-")) << entry.path();
    }
}

// When nothing is converted the estimate is the sum of the sizes, 5,000 + 1,000, and needs neither
// a sample nor a wait on the clock.
TEST(ShareModel, NoConversionNeededMeansTheTotalAtOnce) {
    ShareModelFixture f;
    f.loads.setSize("a.txt", 5'000);
    f.startLoaded({"a.txt", "b.jpg"});
    EXPECT_FALSE(f.model->estimating());
    EXPECT_EQ(f.model->estimatedBytes(), 6'000);
    EXPECT_TRUE(f.clock.sleeps().empty());

    // Setting the same options again schedules nothing.
    f.model->setConversion(f.model->conversion());
    EXPECT_FALSE(f.model->estimating());
    EXPECT_TRUE(f.clock.sleeps().empty());
    // Only options that differ and concern an item of the share, here b.jpg, start an estimate.
    f.model->setConversion(imagesTo(ImageFormat::jpeg));
    EXPECT_TRUE(f.model->estimating());
}

TEST(ShareModel, UploadOrCancelDropsThePendingEstimate) {
    for (const bool cancelling : {false, true}) {
        ShareModelFixture f;
        f.model->setConversion(imagesTo(ImageFormat::heic));
        f.startLoaded({"a.jpg"});
        // The wait has to be pending at this point, or the rest of the loop would pass without
        // testing anything.
        ASSERT_TRUE(f.model->estimating());
        if (cancelling) {
            f.model->cancel();
        } else {
            f.upload();
            EXPECT_FALSE(f.model->estimating());
        }
        // Moves the clock past the delay, then allows real time for a worker to wake and post. A
        // wait that was not dropped would convert the photo now.
        f.clock.advance(1s);
        std::this_thread::sleep_for(20ms);
        f.main.drain();
        EXPECT_EQ(f.model->estimatedBytes(), std::nullopt);
        EXPECT_EQ(f.photoConversions, 0);
    }
}

// Upload takes a snapshot: the road receives a request with the destination, the server and the
// key as they were at that moment.
TEST(ShareModel, TheRoadAndTheDestinationAreFixedWhenUploadIsPressed) {
    ShareModelFixture f;
    f.setAnswer(folderListing);
    f.startLoaded({"a.jpg"});
    f.drainListing();
    f.model->setSelectedFolderID(3);
    f.model->setUseNewFolder(true);
    // The blanks at both ends are cut off in the request.
    f.model->setNewFolderName("  Trip to Rome  ");
    f.upload();
    ASSERT_EQ(f.roads.taken.size(), 1u);
    const auto& [road, request, retried] = f.roads.taken[0];
    // No conversion that needs FFmpeg and neither switch set, so the upload runs in the sheet.
    EXPECT_EQ(road, "here");
    // The chosen folder stays in the request beside the new one, as the place where the new folder
    // goes. The name shown as destination is the new folder's.
    EXPECT_EQ(request.folderID, 3);
    EXPECT_EQ(request.folderName, "Holidays");
    EXPECT_EQ(request.folderPath, "Photos / Holidays");
    EXPECT_EQ(request.newFolderName, "Trip to Rome");
    EXPECT_EQ(request.destinationName(), "Trip to Rome");
    EXPECT_EQ(request.client.baseURL, server);
    EXPECT_EQ(request.client.apiKey, "demo-key");

    // Cancel stops the run of the road.
    EXPECT_FALSE(f.roads.run.stop_requested());

    // A listing that lands afterwards does not move the chosen folder.
    f.settings.setInteger(SettingsKey::lastFolderID, 2);
    f.model->loadFolders();
    f.drainListing();
    EXPECT_EQ(f.model->selectedFolderID(), 3);
    f.upload();  // the stream was taken
    EXPECT_EQ(f.roads.taken.size(), 1u);
    f.model->cancel();
    // The run was not stopped before, so it is the cancel that reaches it through the stop token
    // the road was given.
    EXPECT_TRUE(f.roads.run.stop_requested());
}

TEST(ShareModel, HandOffWhenTheSwitchesAskForIt) {
    ShareModelFixture f;
    f.setAnswer(folderListing);
    f.startLoaded({"a.jpg"});
    f.drainListing();
    f.model->setRemoveAfterUpload(true);
    // The id is passed on as chosen, but no listed folder supplies a name for it, so the
    // destination reads "My Files".
    f.model->setSelectedFolderID(42);  // no longer listed
    f.upload();
    ASSERT_EQ(f.roads.taken.size(), 1u);
    EXPECT_EQ(f.roads.taken[0].road, "hand-off");
    const UploadRequest& request = f.roads.taken[0].request;
    EXPECT_EQ(request.folderID, 42);
    EXPECT_EQ(request.destinationName(), "My Files");
    EXPECT_TRUE(request.removeAfterUpload);
    EXPECT_EQ(request.newFolderName, std::nullopt);

    ShareModelFixture root;
    root.startLoaded({"a.jpg"});
    root.upload();
    // No folder chosen means the top level, which the request expresses as no folder id and an
    // empty path. This share's folder listing failed with a 404, and upload was possible all the
    // same.
    EXPECT_EQ(root.roads.taken.at(0).request.folderID, std::nullopt);
    EXPECT_EQ(root.roads.taken.at(0).request.folderPath, "");

    // Without a credential Upload does nothing.
    ShareModelFixture signedOut;
    signedOut.startLoaded({"a.jpg"});
    // The key goes after the start had already found it, so it is the fresh read at upload that
    // comes back empty. The sheet stays ready and does not change to the sign-in form.
    signedOut.keyring->remove();
    signedOut.upload();
    EXPECT_TRUE(signedOut.roads.taken.empty());
    EXPECT_EQ(signedOut.model->phase(), Phase::ready);
}

// Folder 3 is in the listing and gets chosen. Folder 99 is not, so the choice stays at 0, the top
// level.
TEST(ShareModel, TheLastFolderIsChosenWhenListed) {
    for (const std::int64_t last : {3, 99}) {
        ShareModelFixture f;
        f.settings.setInteger(SettingsKey::lastFolderID, last);
        f.setAnswer(folderListing);
        f.start({"a.jpg"});
        f.drainListing();
        EXPECT_EQ(f.model->selectedFolderID(), last == 3 ? 3 : 0);
    }
}

// A failed reload must not cost the user the list already on screen, nor end the session. The
// message joins the service's own text and the HTTP status.
TEST(ShareModel, AFailedListingKeepsTheFolders) {
    ShareModelFixture f;
    f.setAnswer(folderListing);
    f.start({"a.jpg"});
    f.drainListing();
    f.setAnswer([](const RecordedRequest&) { return FakeHttpClient::reply(500, {{"message", "Boom"}}); });
    f.model->loadFolders();
    // Still empty right after the call, because the reload runs on a worker and its error appears
    // only when the answer lands.
    EXPECT_EQ(f.model->foldersError(), std::nullopt);
    f.drainListing();
    EXPECT_EQ(f.model->foldersError(), "Couldn't load folders: Boom (HTTP 500)");
    EXPECT_EQ(f.model->folders().size(), 3u);
    EXPECT_EQ(f.model->phase(), Phase::ready);
}

// A 401 is not treated as a failed listing. It removes the stored credential and the remembered
// folder and brings up the sign-in form with a notice, without a folder error. The folders already
// listed stay, unlike after signing out by hand.
TEST(ShareModel, AnEndedSessionSignsOut) {
    ShareModelFixture f;
    f.setAnswer(folderListing);
    f.settings.setInteger(SettingsKey::lastFolderID, 3);
    f.start({"a.jpg"});
    f.drainListing();
    f.setAnswer([](const RecordedRequest&) { return FakeHttpClient::text(401, R"({"message":"Unauthenticated."})"); });
    f.model->loadFolders();
    f.drainListing();
    EXPECT_EQ(f.model->phase(), Phase::signIn);
    EXPECT_EQ(f.model->signInNotice(), "Your Kestrum session has ended. Please sign in again.");
    EXPECT_EQ(f.keyring->stored(), std::nullopt);
    EXPECT_EQ(f.settings.integer(SettingsKey::lastFolderID), std::nullopt);
    EXPECT_EQ(f.model->folders().size(), 3u);
    EXPECT_EQ(f.model->foldersError(), std::nullopt);
    EXPECT_EQ(f.model->accountLabel(), std::nullopt);
}

// Runs the listing and the ended session through real requests to a local service. The service is
// declared first, so it outlives the model that talks to it.
TEST(ShareModel, FoldersFromTheLocalService) {
    testing::DevService service;
    ShareModelFixture f;
    f.settings.setText(SettingsKey::serverURL, service.url());
    // A credential is stored together with its server, so the key has to be saved again for the
    // service's own address.
    f.settings.setCredential(service.accounts().apiKey, service.url());
    f.settings.setInteger(SettingsKey::lastFolderID, 3);
    // Must come before makeModel, which copies this pointer into the services. Without a session
    // given, the model makes its own connections.
    f.http = nullptr;
    f.makeModel();  // on the real HTTP layer
    f.start({"a.jpg"});
    f.drainListing();
    std::vector<std::string> paths;
    for (const Folder& folder : f.model->folders()) paths.push_back(folder.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"Documents", "Photos", "Photos / Holidays"}));
    EXPECT_EQ(f.model->selectedFolderID(), 3);
    EXPECT_EQ(f.model->foldersError(), std::nullopt);

    // Applies to the listing only, and is added after the first one succeeded, so the session ends
    // in the middle of the share.
    service.addFault({{"server", "api"}, {"path", "/api/v1/drive/workspace-folders"},
                      {"action", {{"status", 401}, {"json", {{"message", "Unauthenticated."}}}}}});
    f.model->loadFolders();
    f.drainListing();
    EXPECT_EQ(f.model->phase(), Phase::signIn);
    EXPECT_EQ(f.model->signInNotice(), "Your Kestrum session has ended. Please sign in again.");
    EXPECT_EQ(f.keyring->stored(), std::nullopt);
    EXPECT_EQ(f.model->folders().size(), 3u);
}

// Once a road took the stream, the phase belongs to the upload. A 401 from a later listing must
// not replace it with the sign-in form.
TEST(ShareModel, AnEndedSessionDoesNotStopAnUploadUnderWay) {
    ShareModelFixture f;
    f.setAnswer(folderListing);
    f.start({"a.jpg"});
    f.drainListing();
    // Makes the upload a hand-off, which puts the model in the phase checked below.
    f.model->setBackgroundUploads(true);
    f.upload();
    ASSERT_EQ(f.model->phase(), Phase::handingOff);
    f.setAnswer([](const RecordedRequest&) { return FakeHttpClient::text(401, ""); });
    f.model->loadFolders();
    f.drainListing();
    EXPECT_EQ(f.model->phase(), Phase::handingOff);
    EXPECT_EQ(f.model->signInNotice(), std::nullopt);
}

// Signing out empties the folders and resets the choice, as they belong to the account. The loaded
// items belong to the share, so the user can sign in again and upload them.
TEST(ShareModel, SigningOutKeepsTheItems) {
    ShareModelFixture f;
    f.setAnswer(folderListing);
    f.startLoaded({"a.jpg"});
    f.drainListing();
    f.model->setSelectedFolderID(2);
    f.model->signOut();
    f.drainUntil([&] { return f.model->phase() == Phase::signIn; });
    EXPECT_TRUE(f.model->folders().empty());
    EXPECT_EQ(f.model->selectedFolderID(), 0);
    EXPECT_EQ(f.model->items().size(), 1u);
    EXPECT_EQ(f.keyring->stored(), std::nullopt);
}

TEST(ShareModel, TheUploadBackendOfThisServer) {
    // The backend is read from the data embedded in the drive page's script. The three fields that
    // matter here are the id, the driver and whether direct upload is possible.
    const std::string page =
        R"(<script>window.bootstrapData = {"uploading_types":{"kestrum":{"backends":[{"id":"fresh","driver":"s3","direct_upload":true}]}}};</script>)";
    {
        ShareModelFixture f;
        f.setAnswer([&](const RecordedRequest& request) {
            if (request.path() == "/drive") return FakeHttpClient::text(200, page);
            return FakeHttpClient::text(404, "");
        });
        f.start({"a.jpg"});
        // Waits for the lookup that start began. Once the result is there, the settings hold it
        // too, for later shares.
        EXPECT_EQ(f.model->backendTask().get(), (UploadBackend{"fresh", "s3", true}));
        EXPECT_EQ(f.settings.uploadBackend(), (UploadBackend{"fresh", "s3", true}));
        // The page is asked for without the credential.
        EXPECT_FALSE(f.http->requestsTo("/drive").at(0).header("Authorization"));
    }
    struct Case {
        std::string cachedFor;
        UploadBackend expected;
    };
    // When the page does not answer, the cached backend is used, but only if it was stored for the
    // server in the settings. A cache from another server is passed over in favour of the default
    // one.
    for (const auto& c : {Case{server, {"cached", "local", false}}, Case{"https://old.example", {"kestrum-s3", "s3", true}}}) {
        ShareModelFixture f;
        f.settings.setUploadBackend({"cached", "local", false}, c.cachedFor);
        f.start({"a.jpg"});  // the drive page does not answer
        EXPECT_EQ(f.model->backendTask().get(), c.expected) << c.cachedFor;
    }
}

// Settings that cannot be read name no server: the share looks nothing up and
// contacts nothing, not even the default service, and asks to sign in.
TEST(ShareModel, UnreadableSettingsContactNoServer) {
    ShareModelFixture f(false);
    // Written after the fixture stored the address, so the share finds a broken file when it
    // starts.
    testing::writeFile(f.dir / "settings.json", "{not json");
    f.startLoaded({"a.jpg"});
    EXPECT_EQ(f.model->backendTask().get(), f.settings.defaultUploadBackend());
    EXPECT_EQ(f.model->phase(), Phase::signIn);
    // The message is evaluated only when the check fails, that is, when there is a request to
    // show.
    EXPECT_TRUE(f.http->requests().empty()) << f.http->requests().at(0).url;
}

// Cancel ends the backend prefetch too, so that an upload waiting for the backend
// ends with the share instead of waiting for a service that does not answer.
TEST(ShareModel, CancelEndsTheBackendPrefetch) {
    ShareModelFixture f;
    std::promise<void> asked;
    // Replaces the fixture's handler entirely, since this one needs the stop token and must not
    // wait while holding the lock on the answers.
    f.http->setHandler([&](const RecordedRequest& request, std::stop_token stop) {
        if (request.path() != "/drive") return FakeHttpClient::text(404, "");
        asked.set_value();
        std::mutex mutex;
        std::unique_lock lock(mutex);
        // The condition is never true, so only a stop request ends this wait. It stands for a
        // service that accepts the request and stays silent.
        std::condition_variable_any().wait(lock, stop, [] { return false; });
        throw transferCancelled();
    });
    f.start({"a.jpg"});
    // Cancel has to meet a request under way. Before this point the prefetch might not have begun.
    asked.get_future().wait();
    f.model->cancel();
    // Guarded, because a prefetch that ignored the cancel would otherwise hang the test run.
    testing::mustReturn("the backend prefetch after Cancel", [&] { f.model->backendTask().get(); });
    EXPECT_EQ(f.model->backendTask().get(), f.settings.defaultUploadBackend());
}

// A keyring that stays locked (its unlock prompt dismissed) does not read as signed
// out: the sheet stays ready and says why Upload cannot go on; Upload asks again.
TEST(ShareModel, ALockedKeyringIsNotASignOut) {
    ShareModelFixture f;
    f.setAnswer(folderListing);
    f.keyring->setLocked(true);
    f.startLoaded({"a.jpg"});
    EXPECT_EQ(f.model->phase(), Phase::ready);
    EXPECT_EQ(f.model->uploadError(), ShareModel::keyringLockedText);
    EXPECT_FALSE(f.model->foldersLoading());
    EXPECT_TRUE(f.model->canUpload());

    f.upload();
    // The stream was not taken, so the attempt below can still use it once the keyring is
    // unlocked.
    EXPECT_TRUE(f.roads.taken.empty());
    EXPECT_EQ(f.model->phase(), Phase::ready);
    EXPECT_EQ(f.model->uploadError(), ShareModel::keyringLockedText);

    f.keyring->setLocked(false);
    f.upload();
    ASSERT_EQ(f.roads.taken.size(), 1u);
    EXPECT_EQ(f.roads.taken[0].request.client.apiKey, "demo-key");
    EXPECT_EQ(f.model->uploadError(), std::nullopt);

    // Locked at a reload of the folders: still not the sign-in form.
    ShareModelFixture reloaded;
    reloaded.setAnswer(folderListing);
    reloaded.startLoaded({"a.jpg"});
    reloaded.drainListing();
    // Locked only after the first listing, so the folders already shown can be checked to survive
    // the failed read.
    reloaded.keyring->setLocked(true);
    reloaded.model->loadFolders();
    reloaded.drainListing();
    EXPECT_EQ(reloaded.model->phase(), Phase::ready);
    EXPECT_EQ(reloaded.model->uploadError(), ShareModel::keyringLockedText);
    EXPECT_EQ(reloaded.model->folders().size(), 3u);
}

// A share whose settings keep the credential in a desktop keyring, with items that
// load at once.
struct ShareOverKeyring {
    explicit ShareOverKeyring(std::shared_ptr<CredentialStore> keyring)
        : settings(SettingsFile(dir / "settings.json"), std::move(keyring)) {
        settings.setText(SettingsKey::serverURL, server);
        ShareServices services;
        services.clock = &clock;
        services.session = http;
        services.workRoot = dir / "work";
        services.loadItem = [](const ItemProvider& provider) {
            UploadItem item;
            item.id = Uuid::make();
            item.name = provider.name();
            item.size = 1'000;
            return item;
        };
        services.cleanQueue = [] {};
        model = std::make_unique<ShareModel>(settings, main, std::move(services));
        model->setRoads(&roads);
    }
    // The model goes as the program ends: its destructor must return, whatever the
    // keyring does.
    ~ShareOverKeyring() {
        // The model is released here, inside the guard, while the roads, the HTTP client and the
        // clock still exist. Left to the members' own destruction, a worker stuck on the keyring
        // would hang the run without a word.
        testing::mustReturn("the share model's destructor", [&] { model.reset(); });
    }

    // Declared before the settings, whose file path is built from it in the constructor. The model
    // comes last because it refers to the members above it.
    testing::TempDir dir;
    SettingsStore settings;
    ManualExecutor main;
    ManualClock clock;
    std::shared_ptr<FakeHttpClient> http = std::make_shared<FakeHttpClient>(
        [](const RecordedRequest& request, auto) { return folderListing(request); });
    testing::RecordingShareRoads roads;
    std::unique_ptr<ShareModel> model;
};

// A fake desktop keyring on a private session bus.
struct FakeKeyringOnBus {
    explicit FakeKeyringOnBus(const testing::FakeSecretService::Options& options) : keyring(options) {}

    // Comes before the keyring, which needs a running bus to appear on and has to leave it before
    // the bus ends.
    testing::PrivateBus bus;
    testing::FakeSecretService keyring;
};

// A share over the fake keyring; the bus and the keyring outlive the model.
struct KeyringShare : FakeKeyringOnBus, ShareOverKeyring {
    explicit KeyringShare(const testing::FakeSecretService::Options& options)
        // A dismissed unlock prompt is known at once.
        : FakeKeyringOnBus(options), ShareOverKeyring(std::make_shared<SecretServiceCredentialStore>(1ms)) {}

    // One stored credential, whose server attribute is the address in the settings. Tests look for
    // its secret in the request a road took, which proves that the key came over the bus.
    static nlohmann::json item() {
        return nlohmann::json::array(
            {{{"attributes",
               {{"service", "com.kestrums.uploader"}, {"server", server},
                {"xdg:schema", "com.kestrums.uploader.Credential"}}},
              {"secret", "key-a"}}});
    }
};

// The sheet reads the keyring on a worker: while the keyring holds its answer (an
// unlock prompt), the main thread goes on; the phase is chosen once it answered.
TEST(ShareModel, TheKeyringIsReadOffTheMainThread) {
    // The keyring is unlocked but holds its answer to the search, so the credential read stays
    // open until the test releases it.
    KeyringShare share({false, std::string("SearchItems"), KeyringShare::item()});
    ASSERT_TRUE(share.bus.ready());
    ASSERT_TRUE(share.keyring.ready());
    // A main thread that waited for the keyring would come back here only once it
    // answered by itself, a minute later.
    share.model->start({"/shared/a.jpg"});
    ASSERT_TRUE(share.keyring.waitUntilHolding());
    // The item loads while the read is still open, which shows that neither workers nor posted
    // work depend on the keyring's answer.
    testing::drainUntil(share.main, [&] { return share.model->loadedCount() == 1; });
    share.main.drain();
    // Without this check the test could pass after the fake had already answered by itself.
    EXPECT_TRUE(share.keyring.holding()) << "the main thread waited for the keyring";
    EXPECT_TRUE(share.model->readingCredential());
    EXPECT_EQ(share.model->phase(), Phase::ready);
    EXPECT_TRUE(share.model->foldersLoading());
    EXPECT_FALSE(share.model->canUpload());
    share.keyring.release();
    // The listing starts only once the key is known, so its end implies that the read came back
    // too.
    testing::drainUntil(share.main, [&] { return !share.model->foldersLoading(); });
    EXPECT_EQ(share.model->phase(), Phase::ready);
    EXPECT_EQ(share.model->folders().size(), 3u);
    EXPECT_EQ(share.model->accountLabel(), "API key");
    EXPECT_TRUE(share.model->canUpload());
}

// A keyring that stays locked, whether it unlocks nothing or its unlock prompt is
// dismissed, at the start and at Upload: each attempt ends saying why, the sheet
// stays ready and never asks to sign in, and Upload goes on once the keyring is
// unlocked.
TEST(ShareModel, ALockedCollectionDoesNotAskToSignIn) {
    using Prompt = testing::FakeSecretService::Prompt;
    // The two ways differ on the bus: either the unlock call yields nothing and no prompt, or it
    // yields a prompt that is dismissed. The sheet must treat both alike.
    for (const Prompt prompt : {Prompt::none, Prompt::dismissed}) {
        SCOPED_TRACE(prompt == Prompt::none ? "nothing unlocked" : "prompt dismissed");
        KeyringShare share({true, std::nullopt, KeyringShare::item(), prompt});
        ASSERT_TRUE(share.bus.ready());
        ASSERT_TRUE(share.keyring.ready());
        share.model->start({"/shared/a.jpg"});
        testing::drainUntil(share.main, [&] { return !share.model->readingCredential(); });
        EXPECT_EQ(share.model->phase(), Phase::ready);
        EXPECT_EQ(share.model->uploadError(), ShareModel::keyringLockedText);
        EXPECT_EQ(share.model->accountLabel(), std::nullopt);
        ASSERT_TRUE(share.model->canUpload());

        share.model->upload();
        testing::drainUntil(share.main, [&] { return !share.model->readingCredential(); });
        // One prompt at the start and one at Upload make 2. Upload asks again and does not reuse
        // the first refusal.
        EXPECT_EQ(share.keyring.prompted(), prompt == Prompt::none ? 0 : 2);
        EXPECT_TRUE(share.roads.taken.empty());
        EXPECT_EQ(share.model->uploadError(), ShareModel::keyringLockedText);

        // The third read finds the collection open. The two failed attempts left the stream
        // untaken, so this upload can go ahead.
        share.keyring.unlock();
        ASSERT_TRUE(share.model->canUpload());
        share.model->upload();
        testing::drainUntil(share.main, [&] { return !share.model->readingCredential(); });
        ASSERT_EQ(share.roads.taken.size(), 1u) << share.model->uploadError().value_or("no error");
        EXPECT_EQ(share.roads.taken[0].request.client.apiKey, "key-a");
        EXPECT_EQ(share.model->uploadError(), std::nullopt);
    }
}

// An unlock prompt that the keyring never completes (it waits behind other prompts,
// and Dismiss does not end it either): Cancel still ends the share, and its model
// goes without a thread left waiting; a keyring unlocked meanwhile in another
// program ends the wait, and Upload goes on. One bus a process: a connection that
// the cancelled read leaves behind stays the process's session bus.
void promptThatNeverAnswers(bool unlockElsewhere) {
    KeyringShare share({true, std::nullopt, KeyringShare::item(), testing::FakeSecretService::Prompt::silent});
    ASSERT_TRUE(share.bus.ready());
    ASSERT_TRUE(share.keyring.ready());
    int cancels = 0;
    share.model->setOnCancel([&] { ++cancels; });
    share.model->start({"/shared/a.jpg"});
    // Makes sure that the read is waiting on the prompt itself, so that the cancel or the unlock
    // below meets that wait and not an earlier step.
    ASSERT_TRUE(share.keyring.waitUntilPrompted());
    EXPECT_TRUE(share.model->readingCredential());
    EXPECT_FALSE(share.model->canUpload());
    if (!unlockElsewhere) {
        share.model->cancel();
        EXPECT_EQ(cancels, 1);
        return;  // the fixture's end checks that the model goes
    }
    // No further call is made on the model: the read already waiting has to notice the unlock and
    // carry on to the folder listing.
    share.keyring.unlock();
    testing::drainUntil(share.main, [&] { return !share.model->foldersLoading(); });
    EXPECT_EQ(share.model->uploadError(), std::nullopt);
    EXPECT_EQ(share.model->folders().size(), 3u);
    share.model->upload();
    testing::drainUntil(share.main, [&] { return !share.model->readingCredential(); });
    ASSERT_EQ(share.roads.taken.size(), 1u);
    EXPECT_EQ(share.roads.taken[0].request.client.apiKey, "key-a");
}

TEST(ShareModel, AnUnlockPromptThatNeverAnswersEndsWithCancel) { promptThatNeverAnswers(false); }

TEST(ShareModel, AnUnlockPromptThatNeverAnswersEndsWithAnUnlockElsewhere) { promptThatNeverAnswers(true); }

// The desktop's own keyring daemon on a private session bus, in a home folder of its
// own, where no unlock prompt can show (nor reach a desktop that runs the tests).
struct RealKeyringOnBus {
    // The order of the members matters. The display variables are removed before the bus and the
    // daemon start, and the home folder exists and is set before the daemon, since processes take
    // their environment when they start.
    testing::ScopedEnv noDisplay{"DISPLAY", std::nullopt};
    testing::ScopedEnv noWayland{"WAYLAND_DISPLAY", std::nullopt};
    testing::PrivateBus bus;
    testing::TempDir home;
    testing::ScopedEnv homeEnv{"HOME", home.path().string()};
    testing::ScopedEnv dataEnv{"XDG_DATA_HOME", (home / ".local/share").string()};
    testing::KeyringDaemon daemon;
};

// As with the fake keyring, the bus base comes first, so that the daemon is still there when the
// model is destroyed.
struct RealKeyringShare : RealKeyringOnBus, ShareOverKeyring {
    RealKeyringShare() : ShareOverKeyring(std::make_shared<SecretServiceCredentialStore>(1ms)) {}
};

// The same with the keyring daemon itself, locked; its unlock prompt cannot show
// here, so the daemon dismisses it: the sheet says why, and Upload goes on once the
// keyring was unlocked with its password in another program.
TEST(ShareModel, ALockedRealKeyringTellsWhyAndUploadsOnceUnlocked) {
    RealKeyringShare share;
    ASSERT_TRUE(share.bus.ready());
    // A machine without a keyring daemon cannot run this test, so it is skipped there. A private
    // bus that fails to start is still a failure.
    if (!share.daemon.ready()) GTEST_SKIP() << "No Secret Service started within 10 s.";
    // Stored while the collection is still open, because writing to a locked one would itself need
    // an unlock.
    share.settings.setCredential("key-a", server);
    ASSERT_EQ(testing::runTool({"gdbus", "call", "--session", "-d", "org.freedesktop.secrets", "-o",
                                "/org/freedesktop/secrets", "-m", "org.freedesktop.Secret.Service.Lock",
                                "['/org/freedesktop/secrets/collection/login']"})
                  .status,
              0);
    share.model->start({"/shared/a.jpg"});
    testing::drainUntil(share.main, [&] { return !share.model->readingCredential(); });
    EXPECT_EQ(share.model->phase(), Phase::ready);
    EXPECT_EQ(share.model->uploadError(), ShareModel::keyringLockedText);

    // Opens a plain session, whose object path is the second value returned, and passes it on in a
    // secret made of session, parameters, value and content type. Running it as a separate process
    // makes the unlock come from another program, as seen from the share.
    const char* unlock = R"py(
from gi.repository import Gio, GLib
bus = Gio.bus_get_sync(Gio.BusType.SESSION)
session = bus.call_sync("org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
    "OpenSession", GLib.Variant("(sv)", ("plain", GLib.Variant("s", ""))), None, 0, -1).unpack()[1]
bus.call_sync("org.freedesktop.secrets", "/org/freedesktop/secrets",
    "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
    GLib.Variant("(o(oayays))", ("/org/freedesktop/secrets/collection/login", (session, b"", b"test", "text/plain"))),
    None, 0, -1)
)py";
    ASSERT_EQ(testing::runTool({"/usr/bin/python3", "-c", unlock}).status, 0);
    // Nothing told the model about the unlock. Upload reads the credential afresh, and the earlier
    // error goes away when that read succeeds.
    share.model->upload();
    testing::drainUntil(share.main, [&] { return !share.model->readingCredential(); });
    ASSERT_EQ(share.roads.taken.size(), 1u);
    EXPECT_EQ(share.roads.taken[0].request.client.apiKey, "key-a");
    EXPECT_EQ(share.model->uploadError(), std::nullopt);
}

}  // namespace
}  // namespace kestrum
