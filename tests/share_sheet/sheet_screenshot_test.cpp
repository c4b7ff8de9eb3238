// Pictures of the share sheet in every phase, at 1x and 2x, in a light and a dark
// palette, written into the build folder's screenshots/ for review; and a check
// that nothing in them is drawn smaller than it needs.
#include <QDir>
#include <QPainter>
#include <QPixmap>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

#include "sheet_fixture.h"
#include "share/share_sheet.h"
#include "support/views/view_pictures.h"

// A case names only the fields of a run it sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace kestrum {
namespace {

using Phase = ShareModel::Phase;
using testing::failure;
using testing::SheetFixture;

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

// Writes share-sheet-<name>-light@1x.png ... -dark@2x.png of the sheet as it is
// shown now (and, with `scrolled`, scrolled to the end of its pane).
void picture(const QString& name, SheetFixture& f, bool scrolled = false) {
    const QDir folder(QStringLiteral(KESTRUM_SCREENSHOT_DIR));
    folder.mkpath(QStringLiteral("."));
    // The palette belongs to the whole application, so it is kept here and put back at the end; a
    // later test in the same program would otherwise start in the dark one.
    const QPalette original = QApplication::palette();
    std::vector<std::string> clipped;
    for (const auto& [paletteName, palette] :
         {std::pair{"light", testing::lightPalette()}, std::pair{"dark", testing::darkPalette()}}) {
        QApplication::setPalette(palette);
        // The palette change must reach the widgets before the scroll bar is read, as restyling
        // can change the height of the pane and with it the bar's maximum.
        QApplication::processEvents();
        ShareSheet& sheet = *f.sheet;
        EXPECT_EQ(sheet.size(), QSize(ShareSheet::sheetWidth, ShareSheet::sheetHeight)) << name.toStdString();
        QScrollBar* bar = sheet.scrollArea()->verticalScrollBar();
        bar->setValue(scrolled ? bar->maximum() : 0);
        QApplication::processEvents();
        // The sheet keeps its logical size at both scales and only the pixels multiply: a widget
        // of 100 by 50 fills 200 by 100 pixels at scale 2, with text drawn at that resolution, not
        // enlarged.
        for (const int scale : {1, 2}) {
            QPixmap pixmap(sheet.size() * scale);
            pixmap.setDevicePixelRatio(scale);
            pixmap.fill(sheet.palette().color(QPalette::Window));
            sheet.render(&pixmap);
            const QString file = folder.filePath(
                QStringLiteral("share-sheet-%1-%2@%3x.png").arg(name, QString::fromLatin1(paletteName)).arg(scale));
            pixmap.toImage().save(file);
        }
        // Checked once for each palette, not for each scale, since it looks at the widgets and not
        // at the pictures. The findings of both palettes are gathered and reported together once
        // the palette is back.
        for (const auto& what : testing::clippedWidgets(sheet)) clipped.push_back(name.toStdString() + ": " + what);
    }
    QApplication::setPalette(original);
    QApplication::processEvents();
    EXPECT_TRUE(clipped.empty()) << joined(clipped);
}

ConversionSettings converting() {
    ConversionSettings settings;
    settings.image = {ImageFormat::heic, QualityLevel::medium, 2048, 0.85};
    settings.video = {VideoFormat::mp4HEVC, QualityLevel::high, VideoResolution::fullHD, 8};
    return settings;
}

const std::vector<std::string> holiday = {"IMG_0001.jpg", "IMG_0002.jpg", "IMG_0003.heic", "clip.mov",
                                          "notes.pdf"};

TEST(SheetScreenshots, SignIn) {
    SheetFixture f(false);
    f.startLoaded(holiday);
    f.model->signIn().setEmail("ada@example.org");
    f.model->signIn().setPassword("correct horse");
    picture("sign-in", f);
    f.model->signIn().toggleMode();
    picture("sign-in-api-key", f);
}

TEST(SheetScreenshots, SessionEnded) {
    SheetFixture f;
    // Set before the load, so that the folder listing gets it: the fixture starts signed in, and
    // the 401 is what sends the model back to sign-in. That may come after the load, so the phase
    // is waited for.
    f.listingStatus = 401;
    f.startLoaded(holiday);
    f.drainUntil([&] { return f.model->phase() == Phase::signIn; });
    picture("sign-in-session-ended", f);
}

TEST(SheetScreenshots, Loading) {
    SheetFixture f;
    f.model->start({"/shared/IMG_0001.jpg", "/shared/wait-IMG_0002.jpg", "/shared/wait-clip.mov"});
    // One of the three files has loaded while the two named wait- are still out. The real folder
    // listing must also be over before the loading state is set by hand, or its answer could
    // replace that state.
    f.drainUntil([&] { return f.model->loadedCount() == 1 && !f.model->foldersLoading(); });
    ShareModelTestAccess::setFolders(*f.model, {}, true);
    picture("loading", f);
}

TEST(SheetScreenshots, ReadyWithEstimate) {
    SheetFixture f;
    f.folders.push_back({{"id", 4}, {"name", "A folder with a rather long name for a share sheet"}, {"parent_id", 3}});
    f.model->setConversion(converting());
    // These add up to 58'510'000 bytes, the originalBytes of the Done picture, and the estimate of
    // 21'400'000 below matches its uploadedBytes.
    f.sizes = {{"IMG_0001.jpg", 4'200'000}, {"IMG_0002.jpg", 3'900'000}, {"IMG_0003.heic", 2'100'000},
               {"clip.mov", 48'000'000}, {"notes.pdf", 310'000}};
    f.startLoaded(holiday);
    f.model->setSelectedFolderID(4);
    // Set by hand after the load and the choice of folder, so the picture shows a fixed number
    // instead of one worked out from the fakes.
    ShareModelTestAccess::setEstimate(*f.model, 21'400'000, false);
    picture("ready-estimate", f);
    picture("ready-estimate-end", f, true);

    f.model->setSelectedFolderID(3);
    f.model->setUseNewFolder(true);
    f.model->setNewFolderName("ab");
    ShareModelTestAccess::setEstimate(*f.model, std::nullopt, true);
    picture("ready-estimating-new-folder", f);
}

TEST(SheetScreenshots, ReadyWithRemovalAndProblems) {
    SheetFixture f;
    f.startLoaded({"IMG_0001.jpg", "fail-IMG_0002.jpg", "fail-IMG_0003.jpg", "clip.webm"});
    f.model->setRemoveAfterUpload(true);
    // The errors of the folders and of the upload are set once the load is over, so that its
    // results can't replace them. With the two files named fail-, the pane has to hold several
    // problems at once.
    ShareModelTestAccess::setFolders(*f.model, {}, false,
                                     "Couldn't load folders: The service is down for maintenance (HTTP 503)");
    ShareModelTestAccess::setRun(*f.model, Phase::ready,
                                 {.uploadError = "Couldn't create the folder: A folder with that name already exists."});
    picture("ready-removal-errors", f, true);
}

TEST(SheetScreenshots, OnlyFiles) {
    SheetFixture f;
    f.startLoaded({"report.pdf", "slides.key"});
    picture("ready-files", f);
}

TEST(SheetScreenshots, HandingOff) {
    SheetFixture f;
    f.startLoaded(holiday);
    // Three of the five files are over, so the hand-off is caught halfway.
    f.show(Phase::handingOff, {.handedOverCount = 3});
    picture("handing-off", f);
}

TEST(SheetScreenshots, HandedOff) {
    SheetFixture f;
    f.startLoaded(holiday);
    f.show(Phase::handedOff, {.destinationName = "Holidays", .handedOverCount = 5});
    picture("handed-off", f);
}

TEST(SheetScreenshots, Uploading) {
    SheetFixture f;
    f.startLoaded(holiday);
    // Made beforehand since each id is used twice: it ties an entry of active to its fraction, so
    // the first item stands at 0.3.
    const Uuid first = Uuid::make(), second = Uuid::make(), third = Uuid::make();
    f.show(Phase::uploading,
           {.active = {{first, "IMG_0003.heic", ShareModel::Stage::converting},
                       {second, "A very long file name from a camera that names things verbosely 2026-03-05.mov",
                        ShareModel::Stage::uploading},
                       {third, "IMG_0002.jpg", ShareModel::Stage::uploading}},
            .activeFractions = {{first, 0.3}, {second, 0.72}, {third, 0.55}},
            .overallProgress = 0.46,
            .sentBytes = 23'456'789,
            .bytesPerSecond = 4'321'000,
            .elapsed = 12,
            .doneCount = 1,
            .destinationName = "Holidays"});
    picture("uploading", f);
}

TEST(SheetScreenshots, Done) {
    SheetFixture f;
    f.startLoaded(holiday);
    f.show(Phase::done, {.elapsed = 125.4,
                         .doneCount = 5,
                         .notes = {"IMG_0003.heic couldn't be converted (the file is damaged), so the original was "
                                   "uploaded."},
                         .uploadedCount = 5,
                         .originalBytes = 58'510'000,
                         .uploadedBytes = 21'400'000,
                         .destinationName = "Holidays"});
    picture("done", f);
}

TEST(SheetScreenshots, FailuresWithRetry) {
    SheetFixture f;
    f.startLoaded(holiday);
    // Three done and two failed account for all five files.
    f.show(Phase::finishedWithErrors,
           {.doneCount = 3,
            .failures = {failure("clip.mov", "The connection to the storage was lost. Check your network and try again."),
                         failure("IMG_0003.heic", "Kestrum rejected the API key. Create a new one in Account settings "
                                                  "\u2192 API keys.")},
            .notes = {"IMG_0001.jpg couldn't be converted (unsupported colour profile), so the original was uploaded."},
            .uploadedCount = 3,
            .destinationName = "Holidays"});
    picture("failures", f);
}

TEST(SheetScreenshots, HandOffFailed) {
    SheetFixture f;
    f.startLoaded(holiday);
    // The same phase as in the failures picture, but with no failed items: only the error of the
    // whole hand-off is there to show.
    f.show(Phase::finishedWithErrors,
           {.uploadError = "Couldn't hand the files to Kestrum Uploader: No space left on device."});
    picture("hand-off-failed", f);
}

}  // namespace
}  // namespace kestrum
