// The share sheet from the keyboard and through a screen reader: Return and Escape
// wherever the focus is, the Tab stops of each pane, and what is read out.
//
// CTest also runs them on a virtual display under GNOME's platform theme, where a
// focused check box or pop-up menu would take Return for itself.
#include "share/share_sheet.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeySequence>
#include <QLineEdit>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include "share/background_section.h"
#include "share/conversion_options_section.h"
#include "share/destination_section.h"
#include "share/ready_pane.h"
#include "share/removal_section.h"
#include "share/share_header.h"
#include "share/sheet_button_bar.h"
#include "sheet_fixture.h"
#include "support/views/view_helpers.h"
#include "ui/busy_indicator.h"
#include "ui/picker.h"

// A case names only the fields of a run it sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace kestrum {
namespace {

using Phase = ShareModel::Phase;
using testing::failure;
using testing::lines;
using testing::named;
using testing::SheetFixture;

// Everything the ready pane can show: both rows of options on their custom levels,
// the new folder's name.
void showEveryField(SheetFixture& f) {
    f.startLoaded({"a.jpg", "b.mov"});
    ConversionSettings custom = f.model->conversion();
    custom.image.level = QualityLevel::custom;
    custom.image.format = ImageFormat::jpeg;
    custom.video.level = QualityLevel::custom;
    custom.video.format = VideoFormat::mp4H264;
    f.model->setConversion(custom);
    f.model->setUseNewFolder(true);
    f.sheet->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.sheet.get()));
}

void closeMenus() {
    while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
}

// Whatever field of the ready pane has the focus, Return (and Enter) presses Upload
// and Escape Cancel; on a button, Escape still cancels.
TEST(SheetKeyboard, ReturnUploadsAndEscapeCancelsWhateverFieldHasTheFocus) {
    struct Case {
        const char* field;
        QWidget* (*find)(ShareSheet&);
        bool returnUploads = true;  // a button takes Return for itself
    };
    const Case cases[] = {
        {"folder picker", [](ShareSheet& s) -> QWidget* { return s.readyPane()->destination()->picker(); }},
        {"reload button", [](ShareSheet& s) -> QWidget* { return s.readyPane()->destination()->reloadButton(); }, false},
        {"account menu button", [](ShareSheet& s) -> QWidget* { return s.header()->accountButton(); }, false},
        {"new folder switch", [](ShareSheet& s) -> QWidget* { return s.readyPane()->destination()->newFolderSwitch(); }},
        {"new folder name", [](ShareSheet& s) -> QWidget* { return s.readyPane()->destination()->nameField(); }},
        {"photo format", [](ShareSheet& s) -> QWidget* {
             return named<QComboBox>(*s.readyPane()->conversion()->photosRow(), "Photo format");
         }},
        {"longest side", [](ShareSheet& s) -> QWidget* { return named<QLineEdit>(*s.readyPane(), "Longest side"); }},
        {"photo quality slider", [](ShareSheet& s) -> QWidget* { return named<QSlider>(*s.readyPane(), "Quality"); }},
        {"video resolution", [](ShareSheet& s) -> QWidget* { return named<QComboBox>(*s.readyPane(), "Resolution"); }},
        {"bitrate field", [](ShareSheet& s) -> QWidget* { return named<QLineEdit>(*s.readyPane(), "Bitrate"); }},
        {"bitrate stepper", [](ShareSheet& s) -> QWidget* { return named<QAbstractSpinBox>(*s.readyPane(), "Bitrate"); }},
        {"location switch", [](ShareSheet& s) -> QWidget* { return s.readyPane()->conversion()->locationSwitch(); }},
        {"removal switch", [](ShareSheet& s) -> QWidget* { return s.readyPane()->removal()->removalSwitch(); }},
        {"background switch", [](ShareSheet& s) -> QWidget* { return s.readyPane()->background()->backgroundSwitch(); }},
    };
    for (const auto& c : cases) {
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
            if (key != Qt::Key_Escape && !c.returnUploads) continue;
            SCOPED_TRACE(std::string(c.field) + ", " + QKeySequence(key).toString().toStdString());
            SheetFixture f;
            showEveryField(f);
            QWidget* field = c.find(*f.sheet);
            ASSERT_NE(field, nullptr);
            ASSERT_TRUE(field->isVisible());
            field->setFocus();
            ASSERT_TRUE(field->hasFocus());
            const ConversionSettings conversion = f.model->conversion();
            const bool removal = f.model->removeAfterUpload(), background = f.model->backgroundUploads();
            // A menu that waits in its own loop (the account menu) is closed, so that
            // the test goes on.
            QTimer::singleShot(200, closeMenus);
            QTest::keyClick(QApplication::focusWidget(), key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
            EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "a menu opened";
            closeMenus();
            f.waitForCredential();
            if (key == Qt::Key_Escape) {
                EXPECT_EQ(f.cancels, 1) << "Escape is Cancel";
                EXPECT_TRUE(f.roads.taken.empty());
                continue;
            }
            if (f.roads.taken.size() != 1) {
                ADD_FAILURE() << "Upload was not pressed";
                continue;
            }
            // Nothing was switched or chosen on the way.
            EXPECT_EQ(f.roads.taken[0].road, "here");
            EXPECT_EQ(f.roads.taken[0].request.newFolderName, std::optional<std::string>("shared"));
            EXPECT_EQ(f.roads.taken[0].request.conversion, conversion);
            EXPECT_EQ(f.model->removeAfterUpload(), removal);
            EXPECT_EQ(f.model->backgroundUploads(), background);
            EXPECT_EQ(f.cancels, 0);
        }
    }
}

// Return on a button of the ready pane presses that button and does nothing else:
// Reload folders lists them again, the account button opens its menu, Cancel cancels.
TEST(SheetKeyboard, ReturnOnAButtonPressesThatButtonOnly) {
    struct Case {
        const char* button;
        QWidget* (*find)(ShareSheet&);
        int listings;  // the drive's folders asked for again
        bool menu;     // the account menu opened
        int cancels;
    };
    const Case cases[] = {
        {"Reload folders", [](ShareSheet& s) -> QWidget* { return s.readyPane()->destination()->reloadButton(); }, 1,
         false, 0},
        {"Account", [](ShareSheet& s) -> QWidget* { return s.header()->accountButton(); }, 0, true, 0},
        {"Cancel", [](ShareSheet& s) -> QWidget* { return s.buttons()->escapeButton(); }, 0, false, 1},
    };
    for (const auto& c : cases) {
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
            SCOPED_TRACE(std::string(c.button) + ", " + QKeySequence(key).toString().toStdString());
            SheetFixture f;
            f.startLoaded({"a.jpg"});
            f.model->setRemoveAfterUpload(true);
            f.sheet->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(f.sheet.get()));
            QWidget* button = c.find(*f.sheet);
            ASSERT_TRUE(button->isVisible());
            button->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(button->hasFocus());
            const auto listings = f.http->requestsTo("/drive/workspace-folders").size();
            // A menu waits in its own loop until it is closed.
            QWidget* opened = nullptr;
            QTimer::singleShot(200, [&] {
                opened = QApplication::activePopupWidget();
                closeMenus();
            });
            QTest::keyClick(button, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
            QTest::qWait(300);
            f.drainUntil([&] { return !f.model->foldersLoading(); });
            f.waitForCredential();
            EXPECT_TRUE(f.roads.taken.empty()) << "Upload was pressed";
            EXPECT_EQ(f.http->requestsTo("/drive/workspace-folders").size() - listings, std::size_t(c.listings));
            EXPECT_EQ(opened, c.menu ? f.sheet->header()->accountMenu() : nullptr);
            EXPECT_EQ(f.cancels, c.cancels);
            EXPECT_TRUE(f.model->removeAfterUpload());
        }
    }
}

// While the folders load after Return on Reload folders, the spinner in its place
// keeps the focus, and Return there presses nothing; the button takes it back.
TEST(SheetKeyboard, TheFocusStaysOnReloadWhileTheFoldersLoad) {
    SheetFixture f;
    f.startLoaded({"a.jpg"});
    f.sheet->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.sheet.get()));
    DestinationSection* destination = f.sheet->readyPane()->destination();
    destination->reloadButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(destination->reloadButton(), Qt::Key_Return);
    ASSERT_TRUE(f.model->foldersLoading());
    EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(destination->spinner()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    f.drainUntil([&] { return !f.model->foldersLoading(); });
    f.waitForCredential();
    EXPECT_TRUE(f.roads.taken.empty()) << "Return while the folders load uploaded";
    EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(destination->reloadButton()));
}

// Return presses the default button of every phase that has one, and never the
// other one; a disabled default button is not pressed, and Return does nothing else.
TEST(SheetKeyboard, ReturnPressesEachPhasesDefaultButtonOnly) {
    struct Case {
        Phase phase;
        std::size_t roadsTaken;
        int finishes;
    };
    const Case cases[] = {
        {Phase::handingOff, 0, 0}, {Phase::handedOff, 0, 1},         {Phase::uploading, 0, 0},
        {Phase::done, 0, 1},       {Phase::finishedWithErrors, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.phase));
        SheetFixture f;
        f.startLoaded({"a.jpg"});
        f.sheet->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(f.sheet.get()));
        f.show(c.phase, {.failures = {failure("a.jpg", "Boom")}});
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClick(focus, Qt::Key_Return);
        f.waitForCredential();
        EXPECT_EQ(f.roads.taken.size(), c.roadsTaken);
        EXPECT_EQ(f.finishes, c.finishes);
        EXPECT_EQ(f.cancels, 0) << "Return is never Cancel or Stop";
    }
    // Upload disabled: a check box with the focus is not switched by Return either.
    SheetFixture f;
    f.startLoaded({"a.jpg"});
    f.sheet->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.sheet.get()));
    f.model->setUseNewFolder(true);
    f.model->setNewFolderName("ab");
    QCheckBox* location = f.sheet->readyPane()->conversion()->locationSwitch();
    location->setFocus();
    QTest::keyClick(location, Qt::Key_Return);
    f.waitForCredential();
    EXPECT_TRUE(f.roads.taken.empty());
    EXPECT_FALSE(f.model->conversion().removeLocation);
    // Space is still the key that switches it.
    QTest::keyClick(location, Qt::Key_Space);
    EXPECT_TRUE(f.model->conversion().removeLocation);
}

// Each pane, as Tab goes round the sheet: every stop a control on the screen with a
// name, and each Tab moves on.
TEST(SheetKeyboard, EveryTabStopIsANamedControlOnTheScreen) {
    const std::string longName = "a photo with a name far too long to fit on the line of its row in the sheet.jpg";
    struct Case {
        const char* pane;
        bool signedIn;
        std::function<void(SheetFixture&)> show;
    };
    const Case cases[] = {
        {"sign-in", false, [](SheetFixture& f) { f.startLoaded({"a.jpg"}); }},
        {"ready", true, [](SheetFixture& f) { showEveryField(f); }},
        {"handing off", true, [](SheetFixture& f) { f.show(Phase::handingOff); }},
        {"handed off", true, [](SheetFixture& f) { f.show(Phase::handedOff, {.notes = {"b.jpg couldn't be read."}}); }},
        {"uploading", true,
         [&](SheetFixture& f) {
             f.show(Phase::uploading, {.active = {{Uuid::make(), longName, ShareModel::Stage::uploading}}});
         }},
        {"done", true, [](SheetFixture& f) { f.show(Phase::done, {.notes = {"a.jpg was uploaded as it is."}}); }},
        {"finished with errors", true,
         [&](SheetFixture& f) {
             std::vector<ShareModel::Failure> failures;
             for (int i = 0; i < 20; ++i) failures.push_back(failure(std::to_string(i) + longName, "Boom"));
             f.show(Phase::finishedWithErrors, {.failures = failures});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pane);
        SheetFixture f(c.signedIn);
        if (c.signedIn && std::string(c.pane) != "ready") f.startLoaded({"a.jpg", "b.jpg"});
        c.show(f);
        f.sheet->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(f.sheet.get()));
        const auto stops = testing::tabRound();
        EXPECT_FALSE(stops.empty());
        EXPECT_TRUE(testing::tabRoundFaults(stops).empty()) << lines(testing::tabRoundFaults(stops));
    }
}

// The order Tab takes through the ready pane: top to bottom, then the buttons.
TEST(SheetKeyboard, TabGoesDownTheReadyPaneThenToTheButtons) {
    SheetFixture f;
    showEveryField(f);
    f.sheet->readyPane()->destination()->picker()->setFocus();
    std::vector<QString> titles;
    for (const auto& stop : testing::tabRound()) titles.push_back(testing::title(stop.widget));
    EXPECT_EQ(titles, (std::vector<QString>{"Reload folders", "Put them in a new folder inside it", "Folder name",
                                            "Photo format", "Photo quality", "Longest side", "Quality",
                                            "Video format", "Video quality",
                                            "Resolution", "Bitrate", "Bitrate", "Remove location data",
                                            "Remove from this computer after uploading", "Upload in the background",
                                            "Cancel", "Upload", "Account", "Folder"}));
}

// Screen readers get plain text: the views' tooltips are markup (to wrap), and Qt
// passes a tooltip on as the description of a control that has none.
TEST(SheetKeyboard, WhatAScreenReaderGetsIsPlainText) {
    const std::string longName = "a photo with a name far too long to fit on the line of its row in the sheet.jpg";
    SheetFixture f;
    f.folders = nlohmann::json::array({{{"id", 1}, {"name", "Photos"}}, {{"id", 3}, {"name", "Holidays"}, {"parent_id", 1}}});
    f.settings.setInteger(SettingsKey::lastFolderID, 3);
    f.settings.setText(SettingsKey::accountEmail, "ann@example.org");
    f.startLoaded({longName, "fail-b.jpg", "c.mov"});
    f.model->setUseNewFolder(true);
    EXPECT_TRUE(testing::markupReadOut(*f.sheet).empty()) << lines(testing::markupReadOut(*f.sheet));
    QAccessibleInterface* picker = QAccessible::queryAccessibleInterface(f.sheet->readyPane()->destination()->picker());
    EXPECT_EQ(picker->text(QAccessible::Description), "Photos / Holidays");

    f.show(Phase::uploading, {.active = {{Uuid::make(), longName, ShareModel::Stage::uploading}}});
    EXPECT_TRUE(testing::markupReadOut(*f.sheet).empty()) << lines(testing::markupReadOut(*f.sheet));
    f.show(Phase::finishedWithErrors, {.failures = {failure(longName, "Boom")}});
    EXPECT_TRUE(testing::markupReadOut(*f.sheet).empty()) << lines(testing::markupReadOut(*f.sheet));

    SheetFixture signedOut(false);
    signedOut.startLoaded({"a.jpg"});
    EXPECT_TRUE(testing::markupReadOut(*signedOut.sheet).empty()) << lines(testing::markupReadOut(*signedOut.sheet));

    // A name that looks like markup is read out as it stands.
    SheetFixture odd;
    odd.folders = nlohmann::json::array({{{"id", 4}, {"name", "Bills & Receipts <2024>"}}});
    odd.settings.setInteger(SettingsKey::lastFolderID, 4);
    odd.startLoaded({"a.jpg"});
    EXPECT_EQ(QAccessible::queryAccessibleInterface(odd.sheet->readyPane()->destination()->picker())
                  ->text(QAccessible::Description),
              "Bills & Receipts <2024>");
}

}  // namespace
}  // namespace kestrum
