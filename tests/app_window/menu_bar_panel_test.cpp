// The tray panel over a real queue runner driven through its states by a scripted
// pipeline: what it says and what its buttons do, and pictures of each state
// written into the build folder's screenshots/ for review.
#include "app/menu_bar_panel.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>

#include <gtest/gtest.h>

#include "app/uploader_app.h"
#include "app/uploader_changes.h"
#include "base/clock.h"
#include "base/manual_executor.h"
#include "platform/files/directory.h"
#include "platform/system/app_paths.h"
#include "queue/background_uploader.h"
#include "queue/queue_store.h"
#include "support/allocation_count.h"
#include "support/fake_credential_store.h"
#include "support/fake_workspace.h"
#include "support/queue_home.h"
#include "support/views/drawn_pixels.h"
#include "support/views/view_pictures.h"
#include "support/wait_for_posts.h"
#include "ui/elided_label.h"
#include "ui/view_style.h"
#include "window_fixture.h"

namespace kestrum {
namespace {

using namespace std::chrono_literals;
using testing::button;
using testing::shownText;

// Starts every file of a run, reports 600 kB of each sent, then holds until the run
// is stopped or released; released files succeed.
struct ScriptedPipeline {
    // Guards the two flags below, which the pipeline's call and the test both use.
    std::mutex mutex;
    // The _any variant is needed because its wait also takes a stop token, so that a stop request
    // wakes it without a notify.
    std::condition_variable_any changed;
    // True only while a run sits in its wait. Tests poll it to know that every file has been
    // started and its progress reported.
    bool holding = false;
    // Never reset: after one release, later runs of the same pipeline pass straight through the
    // wait and succeed.
    bool released = false;

    // The returned function captures this, so the script has to outlive the runner that holds it.
    BackgroundUploader::Pipeline function() {
        return [this](UploadItemStream& items, const UploadContext& context, UploadObserver& observer,
                      std::stop_token stop) {
            std::vector<UploadItem> started;
            // The stream is read to its end before the wait, so a job of six files has six
            // started, not just the number the panel can name.
            while (auto item = items.next(stop)) {
                observer.itemStarted(*item, false);
                context.board->update(item->id, 0.4, 600'000);
                // Kept because the successes are reported only after the wait, when the stream has
                // already been used up.
                started.push_back(*item);
            }
            {
                std::unique_lock lock(mutex);
                holding = true;
                changed.notify_all();
                changed.wait(lock, stop, [&] { return released; });
                holding = false;
            }
            // A stopped run reports no success, even if it was released as well. That is why a
            // paused job still counts as waiting afterwards.
            if (stop.stop_requested()) return;
            for (const auto& item : started) observer.itemSucceeded(item, item, std::nullopt);
        };
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

// A runner with its settings, executor, clock and pipeline, all under the test's control. Members
// are destroyed in reverse order: changes goes before the runner it watches, and the runner before
// the pipeline whose function it holds. Panels made here count clicks in the fixture, so they must
// not outlive it.
struct PanelFixture {
    PanelFixture() {
        settings.setCredential("demo-key", settings.serverURL());
        settings.setUploadBackend(UploadBackend{"kestrum-s3", "s3", true}, settings.serverURL());
        runner.pipeline = pipeline.function();
        runner.postNotification = [](const std::string&, const std::string&) {};
        // Reports every original as trashed without touching a file, so a job of two with removal
        // gives "2 original files moved to the Trash".
        runner.moveToTrash = [](const std::vector<OriginalFile>& originals) {
            TrashResult result;
            result.trashed = static_cast<int>(originals.size());
            return result;
        };
    }
    // Runs before any member is destroyed, so a run still held in the wait can end before the
    // runner goes away.
    ~PanelFixture() { pipeline.release(); }

    // Runs the main executor until `done` holds once the runner's reading of the
    // queue is done.
    bool settle(const std::function<bool()>& done = [] { return true; }) {
        // Between polls qWaitFor handles Qt events, so widgets get to update too. The result is
        // false when ten seconds pass without the condition holding.
        return QTest::qWaitFor(
            [&] {
                // Work posted to the main executor runs only when drained, here on the test's
                // thread. Draining first lets this same poll see its effects.
                main.drain();
                // The caller's condition is not even evaluated while the queue is still being
                // read, so it can't be met by a half-read state.
                return !runner.queueWorkPending() && done();
            },
            10'000);
    }
    // Only writes the job to disk: the runner learns of it at the next refresh(). The job returned
    // is a copy, so a test that changes it has to save it again.
    QueuedJob queued(int files, bool removal, const std::string& destination) {
        QueuedJob job = home.makeJob(files, removal);
        job.destinationName = destination;
        job.createdAt += std::chrono::seconds(made++);  // the queue's order is the order made
        QueueStore::save(job);
        return job;
    }
    // Shown at once, because the tests look for what is visible. All panels of one fixture share
    // the two click counters.
    std::unique_ptr<MenuBarPanel> panel(MenuBarPanel::Place place = MenuBarPanel::Place::tray) {
        auto made = std::make_unique<MenuBarPanel>(
            runner, changes, [this] { ++opens; }, [this] { ++quits; }, nullptr, place);
        made->show();
        return made;
    }
    void picture(const char* name, MenuBarPanel::Place place = MenuBarPanel::Place::tray) {
        // A page is as wide as the settings window's tab.
        const int width = place == MenuBarPanel::Place::tray ? MenuBarPanel::panelWidth + 32 : 540 + 32;
        // The callback builds fresh panels from the runner's present state; the panel a test is
        // holding is neither drawn nor resized. What comes back names the clipped texts, and any
        // such text fails the test.
        const auto clipped = testing::writePictures(
            QString::fromLatin1(name), [&]() -> std::unique_ptr<QWidget> { return panel(place); }, width);
        std::string text;
        for (const auto& line : clipped) text += line + "\n";
        EXPECT_TRUE(clipped.empty()) << name << ": " << text;
    }

    testing::QueueHome home;
    std::shared_ptr<testing::FakeCredentialStore> credentials = std::make_shared<testing::FakeCredentialStore>();
    SettingsStore settings{SettingsFile(*AppPaths::configHome() / "kestrum-uploader/settings.json"), credentials};
    // Holds posted work until it is drained, which lets a test choose the moment at which the
    // runner's news reaches the panel.
    ManualExecutor main;
    // Time stands still unless a test advances it, so speed samples and progress ticks come when
    // asked for.
    ManualClock clock;
    ScriptedPipeline pipeline;
    BackgroundUploader runner{settings, main, clock};
    UploaderChanges changes{runner};
    int opens = 0;
    int quits = 0;
    int made = 0;
};

TEST(MenuBarPanel, IdleShowsOnlyTheStatusAndTheFooter) {
    PanelFixture f;
    auto panel = f.panel();
    EXPECT_EQ(shownText(*panel, "Upload status"), "No uploads right now.");
    // A null result is how the helper says that there is no such button; for a text that isn't
    // shown, the answer is an empty string.
    EXPECT_EQ(button(*panel, "Pause"), nullptr);
    EXPECT_EQ(button(*panel, "Resume"), nullptr);
    EXPECT_EQ(shownText(*panel, "Waiting uploads"), "");
    button(*panel, "Open Kestrum Uploader")->click();
    button(*panel, "Quit")->click();
    EXPECT_EQ(f.opens, 1);
    EXPECT_EQ(f.quits, 1);
    EXPECT_EQ(panel->width(), MenuBarPanel::panelWidth);
    EXPECT_EQ(panel->height(), panel->heightForWidth(MenuBarPanel::panelWidth)) << "as tall as what it shows";
    EXPECT_FALSE(panel->needsUser());
    f.picture("panel-idle");

    // As a page of the settings window: nothing there opens the window it is in.
    auto page = f.panel(MenuBarPanel::Place::window);
    EXPECT_EQ(button(*page, "Open Kestrum Uploader"), nullptr);
    EXPECT_NE(button(*page, "Quit"), nullptr);
    EXPECT_EQ(shownText(*page, "Upload status"), "No uploads right now.");
    f.picture("uploads-page-idle", MenuBarPanel::Place::window);
}

// On a page of the settings window the panel's buttons are the window's: its font,
// its height; in the tray's pop-up they are a little smaller.
TEST(MenuBarPanel, OnAPageItsButtonsAreTheWindows) {
    PanelFixture f;
    // A plain button outside any panel serves as the reference, as it carries the application's
    // own font and size.
    const QPushButton windows(QStringLiteral("Quit"));
    auto page = f.panel(MenuBarPanel::Place::window);
    QPushButton* quit = button(*page, "Quit");
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(quit->font(), windows.font());
    // Size hints are compared rather than heights, since the reference button is never shown or
    // laid out.
    EXPECT_EQ(quit->sizeHint().height(), windows.sizeHint().height());
    auto popup = f.panel();
    EXPECT_LT(button(*popup, "Quit")->font().pointSizeF(), windows.font().pointSizeF());
}

// Return on the pop-up's button with the focus presses that button.
TEST(MenuBarPanel, ReturnPressesTheFocusedButton) {
    PanelFixture f;
    auto panel = f.panel();
    // Widgets have keyboard focus only in an active window, so the test waits for activation
    // before it sends keys.
    panel->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
    for (const char* title : {"Open Kestrum Uploader", "Quit"}) {
        QPushButton* pressed = button(*panel, title);
        // Focus moves before each key press. If Return went to one default button instead, a
        // counter would end at 2 and the other at 0, not 1 and 1.
        pressed->setFocus(Qt::TabFocusReason);
        QTest::keyClick(pressed, Qt::Key_Return);
    }
    EXPECT_EQ(f.opens, 1);
    EXPECT_EQ(f.quits, 1);
}

// The pop-up's border runs along its outermost pixels on every side, at every
// scale: no sliver of the panel's ground outside it, also where its height is no
// whole number of device pixels (162 at 125 % is 202.5: the window has 203 rows).
TEST(MenuBarPanel, ItsBorderIsItsEdgeAtEveryScale) {
    PanelFixture f;
    auto panel = f.panel();
    const QColor ground = panel->palette().color(QPalette::Window);
    const int shown = panel->height();
    // Four heights in a row cover every remainder: at 1.25 and at 1.75 their scaled heights end in
    // .0, .25, .5 and .75, in some order. At 1.5 they alternate between .0 and .5.
    for (int height = shown; height < shown + 4; ++height) {
        panel->resize(MenuBarPanel::panelWidth, height);
        for (const qreal scale : {1.0, 1.25, 1.5, 1.75, 2.0}) {
            const QImage picture = testing::drawnAt(*panel, scale);
            const int right = picture.width() - 1, bottom = picture.height() - 1;
            // Each point is the middle of a side on the picture's very first or last row or
            // column, away from the corners.
            const std::pair<const char*, QPoint> edges[] = {{"top", {right / 2, 0}},
                                                            {"left", {0, bottom / 2}},
                                                            {"bottom", {right / 2, bottom}},
                                                            {"right", {right, bottom / 2}}};
            for (const auto& [edge, point] : edges) {
                EXPECT_GE(testing::contrast(picture.pixelColor(point), ground), ViewStyle::outlineContrast)
                    << edge << " at " << scale << ", " << height << " high";
            }
        }
    }
}

TEST(MenuBarPanel, ARunShowsProgressSpeedAndFourNamesThenPauses) {
    PanelFixture f;
    // The first job runs and the second stays behind it, so "1 more upload waiting" counts the
    // second only.
    f.queued(6, false, "Holiday");
    f.queued(1, false, "Later");
    f.runner.refresh();
    ASSERT_TRUE(f.settle([&] {
        std::lock_guard lock(f.pipeline.mutex);
        return f.pipeline.holding;
    }));
    // A second of sending: the ticker takes its first speed sample.
    f.clock.advance(1100ms);
    // The clock has moved, but the sample still has to arrive through the executor; settle drains
    // it until a speed is known.
    ASSERT_TRUE(f.settle([&] { return f.runner.bytesPerSecond() > 0; }));

    auto panel = f.panel();
    EXPECT_EQ(shownText(*panel, "Current upload"), "Uploading to Holiday");
    EXPECT_EQ(shownText(*panel, "Files done"), "0 of 6");
    EXPECT_TRUE(shownText(*panel, "Upload speed").endsWith("/s")) << shownText(*panel, "Upload speed").toStdString();
    std::vector<QString> names;
    for (auto* label : panel->findChildren<ElidedLabel*>()) {
        // Labels that are hidden stay children of the panel, so visibility has to be checked
        // before a name counts as shown.
        if (label->accessibleDescription() == "File being uploaded" && label->isVisibleTo(panel.get())) {
            names.push_back(label->text());
        }
    }
    // All six files have been started by now; the panel names the first four and leaves out the
    // other two.
    EXPECT_EQ(names, (std::vector<QString>{"photo 0.jpg", "photo 1.jpg", "photo 2.jpg", "photo 3.jpg"}));
    EXPECT_EQ(shownText(*panel, "Waiting uploads"), "1 more upload waiting");
    EXPECT_EQ(panel->width(), MenuBarPanel::panelWidth);
    EXPECT_TRUE(panel->needsUser());
    // Taken before the pause, as the measure for the shrinking checked below.
    const int runningHeight = panel->height();
    f.picture("panel-uploading");

    button(*panel, "Pause")->click();
    // Pausing stops the held pipeline through its stop token, and the run ends with no file
    // reported as done.
    ASSERT_TRUE(f.settle([&] { return !f.runner.isRunning(); }));
    EXPECT_LT(panel->height(), runningHeight) << "the job's section hid: no gap where it was";
    EXPECT_EQ(panel->height(), panel->heightForWidth(MenuBarPanel::panelWidth));
    EXPECT_EQ(shownText(*panel, "Upload status"),
              "Uploads are paused. Waiting files stay safe until you resume.");
    EXPECT_NE(button(*panel, "Resume"), nullptr);
    EXPECT_EQ(shownText(*panel, "Waiting uploads"), "2 uploads waiting") << "the interrupted job waits too";
    f.picture("panel-paused");

    button(*panel, "Resume")->click();
    // Both are awaited, since the panel redraws from the runner's changes and may show its Pause
    // button a little after the run has begun.
    EXPECT_TRUE(f.settle([&] { return f.runner.isRunning() && button(*panel, "Pause") != nullptr; }));
}

// A job of `files` files staged as the share program leaves them (without syncing
// each: only the queue reads them).
QueuedJob manyFiles(const testing::QueueHome& home, int files, const std::string& destination) {
    QueuedJob job = home.makeJob(1, false);
    job.destinationName = destination;
    // The job was made for one file, so its total has to follow; the panel's "0 of 5000" is
    // checked against this number.
    job.originalCount = files;
    // Starts at 1 because the job already brings its first file, which also serves as the template
    // for the others.
    for (int i = 1; i < files; ++i) {
        QueuedFile more = job.files[0];
        // A copied id would make two files one to the queue. The staged path is built from the id
        // and the name, so both are set before it.
        more.id = Uuid::make();
        more.name = "photo " + std::to_string(i) + ".jpg";
        more.path = QueuedFile::stagedPath(more.id, more.name);
        testing::writeFile(home.jobFolder(job.id) / more.path, std::string(1024, 'a'));
        job.files.push_back(std::move(more));
    }
    return job;
}

// A progress tick redraws the panel from the runner's small values: it costs the
// same for a job of 10 files as for one of thousands, with another one waiting.
TEST(MenuBarPanel, AProgressTickCostsTheSameWhateverTheJobsSize) {
    std::map<int, std::size_t> perTick;
    for (const int files : {10, 5000}) {
        PanelFixture f;
        // Four files in flight, held there.
        f.runner.pipeline = [&f](UploadItemStream& items, const UploadContext& context, UploadObserver& observer,
                                 std::stop_token stop) {
            // Takes four files and leaves the rest in the stream, so that the number in flight is
            // equal for both job sizes and only the length of the queue differs.
            for (int i = 0; i < 4; ++i) {
                const auto item = items.next(stop);
                if (!item) break;
                observer.itemStarted(*item, false);
                context.board->update(item->id, 0.5, 512);
            }
            std::unique_lock lock(f.pipeline.mutex);
            f.pipeline.holding = true;
            f.pipeline.changed.notify_all();
            f.pipeline.changed.wait(lock, stop, [&] { return f.pipeline.released; });
        };
        auto running = manyFiles(f.home, files, "Holiday");
        QueueStore::save(running);
        auto waiting = manyFiles(f.home, files, "Later");
        // One second later puts this job second in the queue, so "Holiday" is the one that runs.
        waiting.createdAt = running.createdAt + std::chrono::seconds(1);
        QueueStore::save(waiting);
        f.runner.refresh();
        // The names of the four in flight reach the main thread after their uploads
        // began: a tick measured before them would also show them.
        ASSERT_TRUE(f.settle([&] {
            std::lock_guard lock(f.pipeline.mutex);
            // The flag alone isn't enough: it is set on the pipeline's side, while the names
            // arrive through the executor.
            return f.pipeline.holding && f.runner.activeNames().size() == 4;
        }));
        auto panel = f.panel();
        ASSERT_EQ(shownText(*panel, "Waiting uploads"), "1 more upload waiting");

        f.clock.advance(400ms);
        // Waits until the tick has been posted but doesn't run it, so that the count below covers
        // the handling of the tick and not the wait for it.
        ASSERT_TRUE(testing::waitForPosts(f.main, 1));
        const testing::AllocationCount count;
        f.main.drain();
        // Read right after the drain, before the checks that follow make allocations of their own.
        perTick[files] = count.count();
        // Shows that the panel is still right after the tick: a cheap tick that left wrong numbers
        // would not pass.
        EXPECT_EQ(shownText(*panel, "Files done"), QString::fromStdString("0 of " + std::to_string(files)));
    }
    // The slack of 200 absorbs small differences between runs. A single allocation per file would
    // add 4990 and fail: with 300 for ten files, the limit is 500.
    EXPECT_LT(perTick[5000], perTick[10] + 200) << perTick[10] << " allocations for a tick of 10 files";
}

// "Uploading to" keeps its start and cuts a long name at its end; a file's name is
// cut in the middle, keeping its extension. A screen reader reads both whole, as
// labels described as a person would say.
TEST(MenuBarPanel, LongNamesAreCutWhereTheyReadBestAndReadWhole) {
    PanelFixture f;
    const std::string file = "Familienurlaub_Sommer_2024_Berge_und_Meer_mit_der_ganzen_Familie_0001.jpg";
    QueuedJob job = f.home.makeJob(1, false);
    job.destinationName = "Photos of the summer holiday in the mountains with the whole family";
    job.files[0].name = file;
    // The staged path contains the name, so renaming the file means a new path, and the contents
    // have to be written there before the job is saved.
    job.files[0].path = QueuedFile::stagedPath(job.files[0].id, file);
    testing::writeFile(f.home.jobFolder(job.id) / job.files[0].path, std::string(1024, 'a'));
    QueueStore::save(job);
    f.runner.refresh();
    // The file's name reaches the main thread after its upload has begun.
    ASSERT_TRUE(f.settle([&] {
        std::lock_guard lock(f.pipeline.mutex);
        return f.pipeline.holding && !f.runner.activeNames().empty();
    }));
    auto panel = f.panel();
    struct Line {
        const char* description;
        QString whole;
        const char* shownStart;
        const char* shownEnd;
    };
    const Line lines[] = {
        {"Current upload", QString::fromStdString("Uploading to " + job.destinationName), "Uploading to Photos of the",
         "\u2026"},
        {"File being uploaded", QString::fromStdString(file), "Familienurlaub", "_0001.jpg"},
    };
    for (const Line& line : lines) {
        ElidedLabel* label = nullptr;
        for (auto* each : panel->findChildren<ElidedLabel*>()) {
            // The description tells the two kinds of line apart, as it stays the same whatever
            // name is shown.
            if (each->accessibleDescription() == line.description && each->isVisibleTo(panel.get())) label = each;
        }
        ASSERT_NE(label, nullptr) << line.description;
        // What is painted after cutting; the label's whole text is checked further down through
        // its accessible name.
        const QString shown = label->shownText();
        EXPECT_TRUE(shown.startsWith(line.shownStart)) << shown.toStdString();
        EXPECT_TRUE(shown.endsWith(QString::fromUtf8(line.shownEnd))) << shown.toStdString();
        // An ellipsis proves that the name was really cut. Without it, a panel wide enough for the
        // whole file name would pass the checks of start and end.
        EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
        // The cut text is measured in the label's own font, so it must fit the width the layout
        // gave it.
        EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->width());
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(label);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->role(), QAccessible::StaticText) << line.description;
        EXPECT_EQ(read->text(QAccessible::Name), line.whole);
        EXPECT_EQ(read->text(QAccessible::Description), line.description);
    }
    EXPECT_TRUE(panel->needsUser());
}

TEST(MenuBarPanel, FailedJobsOfferRetryAndDiscard) {
    PanelFixture f;
    auto failed = f.queued(3, false, "Holiday");
    // One file fewer in the record while the count of originals stays at 3, as when one file had
    // uploaded: the headline then reads "2 of 3".
    failed.files.pop_back();
    failed.needsAttention = true;
    failed.lastError = "Kestrum rejected the API key. Create a new one in Account settings \u2192 API keys.";
    QueueStore::save(failed);
    auto other = f.queued(1, false, "Receipts");
    // Has no error text, unlike the first job, so the only failure reason to be found is the first
    // job's.
    other.needsAttention = true;
    QueueStore::save(other);
    f.runner.refresh();
    // Jobs that need attention don't start by themselves, so there is no held pipeline to wait
    // for, only the reading of the queue.
    ASSERT_TRUE(f.settle());

    auto panel = f.panel();
    std::vector<QString> headlines;
    for (auto* label : panel->findChildren<QLabel*>()) {
        if (label->accessibleDescription() == "Failed upload") headlines.push_back(label->text());
    }
    EXPECT_EQ(headlines, (std::vector<QString>{"2 of 3 to Holiday didn't upload", "1 of 1 to Receipts didn't upload"}));
    EXPECT_EQ(shownText(*panel, "Failure"), QString::fromStdString(*failed.lastError));
    f.picture("panel-failed");
    f.picture("uploads-page-failed", MenuBarPanel::Place::window);

    std::vector<QPushButton*> discards;
    for (auto* found : panel->findChildren<QPushButton*>()) {
        if (found->text() == "Discard") discards.push_back(found);
    }
    ASSERT_EQ(discards.size(), 2u);
    // The boxes follow the queue's order, so the second button belongs to "Receipts". The panel
    // rebuilds its boxes afterwards, and the pointers gathered here are not used again.
    discards[1]->click();
    ASSERT_TRUE(f.settle());
    // Loaded from disk rather than asked of the runner, which proves that the discarded job is
    // gone for good.
    const auto left = QueueStore::loadAll();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].destinationName, "Holiday");
    EXPECT_TRUE(f.settle([&] {
        int left = 0;
        // Adds 1 for each match, as the comparison yields a bool. The buttons are searched afresh
        // at every poll.
        for (auto* found : panel->findChildren<QPushButton*>()) left += found->text() == "Discard";
        return left == 1;
    })) << "one box left";
    button(*panel, "Retry")->click();
    EXPECT_TRUE(f.settle([&] { return f.runner.isRunning(); })) << "retried: it runs again";
}

// A job whose record cannot be read is shown with what could be read of it and the
// reason, and offers Discard only: it cannot run again.
TEST(MenuBarPanel, AJobThatCannotBeReadOffersDiscardOnly) {
    PanelFixture f;
    const auto job = f.queued(2, false, "Holiday");
    const auto record = f.home.jobFolder(job.id) / "job.json";
    // Cutting the record in half leaves JSON that can't be parsed as a whole, yet the number of
    // files and the destination can still be recovered for the headline.
    std::filesystem::resize_file(record, std::filesystem::file_size(record) / 2);
    f.runner.refresh();
    ASSERT_TRUE(f.settle([&] { return f.runner.jobsNeedingAttention().size() == 1; }));

    auto panel = f.panel();
    EXPECT_EQ(shownText(*panel, "Failed upload"), "An upload of 2 files to Holiday can't be read");
    EXPECT_TRUE(shownText(*panel, "Failure").startsWith("Its record can't be read ("));
    EXPECT_EQ(button(*panel, "Retry"), nullptr);
    ASSERT_NE(button(*panel, "Discard"), nullptr);
    EXPECT_TRUE(panel->needsUser());
    f.picture("panel-unreadable");

    button(*panel, "Discard")->click();
    ASSERT_TRUE(f.settle([&] { return f.runner.jobs().empty(); }));
    // Discarding removes the job's whole folder with its staged files, not just the damaged
    // record.
    EXPECT_FALSE(std::filesystem::exists(f.home.jobFolder(job.id)));
    EXPECT_EQ(button(*panel, "Discard"), nullptr);
}

TEST(MenuBarPanel, PendingTrashAndTheSummary) {
    PanelFixture f;
    // The true asks for the originals to be removed after the upload, which is what brings up the
    // Trash result below.
    f.queued(2, true, "Holiday");
    f.runner.refresh();
    ASSERT_TRUE(f.settle([&] {
        std::lock_guard lock(f.pipeline.mutex);
        return f.pipeline.holding;
    }));
    f.pipeline.release();
    // The summary is awaited along with the end of the run, because the panel's "Last upload" is
    // made from it.
    ASSERT_TRUE(f.settle([&] { return !f.runner.isRunning() && f.runner.lastSummary().has_value(); }));
    // The false says that permission was not the cause, so the panel offers no folder to open.
    f.runner.addPendingTrash({OriginalFile{"/home/ada/Pictures/a.jpg", 1, std::nullopt}}, false);
    ASSERT_TRUE(f.settle());

    auto panel = f.panel();
    EXPECT_EQ(shownText(*panel, "Last upload"), "Uploaded 2 items to Holiday");
    EXPECT_EQ(shownText(*panel, "Trash result"), "2 original files moved to the Trash");
    EXPECT_EQ(shownText(*panel, "Pending Trash"), "1 uploaded file couldn't be moved to the Trash");
    EXPECT_EQ(shownText(*panel, "Pending Trash advice"),
              "They're already in Kestrum. Try again, or keep them where they are.");
    EXPECT_EQ(button(*panel, "Open Folder"), nullptr) << "only for a permission failure";
    f.picture("panel-summary-pending-trash");

    // Adds to the file already pending instead of replacing it, hence 2 files. One permission
    // failure among them is enough for the button to appear.
    f.runner.addPendingTrash({OriginalFile{"/home/ada/Pictures/b.jpg", 1, std::nullopt}}, true);
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(shownText(*panel, "Pending Trash"), "2 uploaded files couldn't be moved to the Trash");
    EXPECT_NE(button(*panel, "Open Folder"), nullptr);
    f.picture("panel-pending-trash-permission");

    // Opened through the workspace, whose refusal the panel explains.
    auto workspace = std::make_shared<testing::FakeWorkspace>();
    // Replaced before the click, so the request reaches the fake and no file manager opens. It
    // records what it opened, and here that list stays empty.
    f.runner.workspace = workspace;
    button(*panel, "Open Folder")->click();
    EXPECT_TRUE(workspace->opened.empty());
    QMessageBox* refusal = nullptr;
    // The box is found among the top-level windows right after click() has returned, so it must
    // not block in a loop of its own.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible()) refusal = box;
    }
    ASSERT_NE(refusal, nullptr);
    EXPECT_EQ(refusal->windowTitle(), "Couldn't Open the Folder");
    EXPECT_EQ(refusal->text(), "The folder /home/ada/Pictures doesn't exist.");
    // Removed by hand, so that no later search of the top-level windows finds this box.
    delete refusal;

    button(*panel, "Keep Files")->click();
    ASSERT_TRUE(f.settle());
    EXPECT_TRUE(f.runner.pendingTrash().empty());
    // Keeping the files has to clear the stored list too, or they would be pending again at the
    // next start.
    EXPECT_TRUE(QueueStore::loadPendingTrash().empty());
}

// Where the runner is left for the user (or not), one state a case.
enum class Left { idle, running, pausedByUser, pausedByFullDisk, waitingForKeyring, twoWaitingForKeyring, failed };

// Owns a fixture brought into one of the states above, along with whatever has to be undone when
// the case ends.
struct Reached {
    std::unique_ptr<PanelFixture> fixture = std::make_unique<PanelFixture>();
    // The queue's disk while it is full.
    std::optional<std::function<void()>> freeDisk;
    // The write fault is set for the whole process, not for one fixture. It is lifted here before
    // the members are destroyed, so the fixture is taken down with a working disk and the next
    // case starts with one.
    ~Reached() {
        if (freeDisk) (*freeDisk)();
    }
};

// Waits until a run has started all its files and sits in the pipeline. The flag is read under the
// lock that the pipeline holds when it sets it.
bool holding(PanelFixture& f) {
    return f.settle([&] {
        std::lock_guard lock(f.pipeline.mutex);
        return f.pipeline.holding;
    });
}

// Leads the fixture's runner into the given state and returns once it has arrived there. States
// that end with a stopped runner break out to the shared wait at the bottom; idle and running
// return early, as that wait has nothing to do for one and would fail for the other.
void reach(Reached& reached, Left state) {
    PanelFixture& f = *reached.fixture;
    switch (state) {
        case Left::idle: return;
        case Left::running:
            f.queued(2, false, "Holiday");
            f.runner.refresh();
            ASSERT_TRUE(holding(f));
            return;
        case Left::pausedByUser:
            f.queued(2, false, "Holiday");
            f.runner.refresh();
            ASSERT_TRUE(holding(f));
            // Paused only once the pipeline holds, so a run is really interrupted and not merely
            // kept from starting.
            f.runner.pause();
            break;
        case Left::pausedByFullDisk:
            f.queued(2, false, "Holiday");
            f.runner.refresh();
            ASSERT_TRUE(holding(f));
            // The uploads cannot be recorded: the queue pauses by itself.
            Directory::setWriteFault([](const std::filesystem::path& entry) {
                // Writes to these two names fail as on a full disk; 0 lets every other write
                // through.
                return entry.filename() == "finished.jsonl" || entry.filename() == "job.json" ? ENOSPC : 0;
            });
            reached.freeDisk = [] { Directory::setWriteFault({}); };
            // Released after the fault is in place, so the successes now reported meet the full
            // disk.
            f.pipeline.release();
            break;
        case Left::waitingForKeyring:
        case Left::twoWaitingForKeyring:
            // Locked before the refresh, because the run asks for the credential as it begins.
            f.credentials->setLocked(true);
            f.queued(2, false, "Holiday");
            if (state == Left::twoWaitingForKeyring) f.queued(1, false, "Later");
            f.runner.refresh();
            break;
        case Left::failed: {
            auto failed = f.queued(1, false, "Holiday");
            failed.needsAttention = true;
            QueueStore::save(failed);
            f.runner.refresh();
            break;
        }
    }
    ASSERT_TRUE(f.settle([&] { return !f.runner.isRunning(); }));
}

// A queue that waits says so, and counts only the uploads it does not show; a
// wait shows as a wait, never as "no uploads".
TEST(MenuBarPanel, EveryWaitShowsAsAWait) {
    const QString paused = "Uploads are paused. Waiting files stay safe until you resume.";
    // While the keyring is awaited, the general status line is empty and the keyring's own line
    // takes its place. In every case the stopped job is counted as waiting: one job gives 1, two
    // give 2.
    const struct {
        Left state;
        QString status;
        QString keyring;
        QString waiting;
        const char* picture;
    } cases[] = {
        {Left::pausedByUser, paused, "", "1 upload waiting", nullptr},
        {Left::pausedByFullDisk, paused, "", "1 upload waiting", "panel-paused-full-disk"},
        {Left::waitingForKeyring, "", "Waiting for your keyring", "1 upload waiting", "panel-keyring-wait"},
        {Left::twoWaitingForKeyring, "", "Waiting for your keyring", "2 uploads waiting", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.waiting.toStdString() + " " + c.status.toStdString() + c.keyring.toStdString());
        Reached reached;
        reach(reached, c.state);
        PanelFixture& f = *reached.fixture;
        auto panel = f.panel();
        EXPECT_EQ(shownText(*panel, "Upload status"), c.status);
        EXPECT_EQ(shownText(*panel, "Keyring wait"), c.keyring);
        if (!c.keyring.isEmpty()) {
            EXPECT_EQ(shownText(*panel, "Keyring wait reason"),
                      "Unlock your keyring to finish this upload. Uploads go on by themselves once it's unlocked.");
        }
        EXPECT_EQ(shownText(*panel, "Waiting uploads"), c.waiting);
        EXPECT_TRUE(panel->needsUser());
        // Only some cases have a picture; null marks those without.
        if (c.picture != nullptr) f.picture(c.picture);
    }
}

// Try Again asks the keyring again, with its prompt: once unlocked, the upload runs.
TEST(MenuBarPanel, TheKeyringWaitOffersTryAgain) {
    Reached reached;
    reach(reached, Left::waitingForKeyring);
    PanelFixture& f = *reached.fixture;
    auto panel = f.panel();
    // The first unlock was asked for on the way into this state, so the click below has to raise
    // the count to exactly 2.
    ASSERT_EQ(f.credentials->unlocks(), 1);
    ASSERT_NE(button(*panel, "Try Again"), nullptr);
    button(*panel, "Try Again")->click();
    // Both conditions matter: the prompt must have been asked for again, and the run it belonged
    // to must have ended.
    ASSERT_TRUE(f.settle([&] { return f.credentials->unlocks() == 2 && !f.runner.isRunning(); }));
    EXPECT_EQ(shownText(*panel, "Keyring wait"), "Waiting for your keyring") << "dismissed again: still waiting";

    // Unlocking by itself isn't announced here; it is the second click that makes the runner ask
    // again and start.
    f.credentials->setLocked(false);
    button(*panel, "Try Again")->click();
    ASSERT_TRUE(holding(f));
    EXPECT_EQ(shownText(*panel, "Current upload"), "Uploading to Holiday");
    EXPECT_EQ(shownText(*panel, "Keyring wait"), "");
}

// Without a tray the settings window's last tab shows the uploads: a new window
// opens on it whenever the queue runs or waits for the user, else on Account.
TEST(MenuBarPanel, WithoutATrayTheWindowOpensOnUploadsWhenTheQueueWaitsForTheUser) {
    const std::pair<Left, QString> cases[] = {
        {Left::idle, "Account"},           {Left::running, "Uploads"},
        {Left::pausedByUser, "Uploads"},   {Left::pausedByFullDisk, "Uploads"},
        {Left::waitingForKeyring, "Uploads"}, {Left::failed, "Uploads"},
    };
    for (const auto& [state, tab] : cases) {
        // Prints the state's place in the enum, from 0 for idle to 6 for failed.
        SCOPED_TRACE(static_cast<int>(state));
        Reached reached;
        reach(reached, state);
        PanelFixture& f = *reached.fixture;
        testing::WindowFixture window;
        UploaderApp app{window.services()};
        // Set before the window is shown, since the page is made for the new window. needsUser()
        // is read at that moment and goes along with the page, which decides the tab to open on.
        app.makeUploadsPanel = [&] {
            auto* page = new MenuBarPanel(f.runner, f.changes, [] {}, [] {}, nullptr, MenuBarPanel::Place::window);
            return UploaderApp::UploadsPage{page, page->needsUser()};
        };
        app.showWindow();
        auto* tabs = app.window()->findChild<QTabWidget*>();
        ASSERT_NE(tabs, nullptr);
        EXPECT_EQ(tabs->tabText(tabs->currentIndex()), tab);
        // Closed while the fixture is still alive, as the page inside refers to its runner and
        // changes.
        app.closeMainWindows();
    }
}

}  // namespace
}  // namespace kestrum
