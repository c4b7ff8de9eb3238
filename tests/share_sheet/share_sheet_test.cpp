// The share sheet driven from the share model's states, offscreen.
#include "share/share_sheet.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include "share/active_item_list.h"
#include "share/background_section.h"
#include "share/conversion_options_section.h"
#include "share/destination_section.h"
#include "share/done_pane.h"
#include "share/finished_pane.h"
#include "share/handed_off_pane.h"
#include "share/handing_off_pane.h"
#include "share/notes_list.h"
#include "share/ready_pane.h"
#include "share/removal_section.h"
#include "share/share_header.h"
#include "share/sheet_button_bar.h"
#include "share/sign_in_pane.h"
#include "share/size_summary_row.h"
#include "share/uploading_pane.h"
#include "sheet_fixture.h"
#include "ui/busy_indicator.h"
#include "ui/elided_label.h"
#include "ui/picker.h"
#include "support/views/drawn_pixels.h"
#include "support/views/view_pictures.h"
#include "ui/link_button.h"
#include "ui/sign_in_form.h"
#include "ui/styled_label.h"
#include "ui/symbol_view.h"
#include "ui/view_style.h"
#include "support/views/view_helpers.h"

// A case names only the fields of a run it sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace kestrum {
namespace {

using Phase = ShareModel::Phase;
using testing::failure;
using testing::named;
using testing::SheetFixture;

// The choices, with "---" for a separator line.
std::vector<QString> entries(const Picker* picker) {
    // The separator is no item of its own: the picker marks the entry that ends a group, and the
    // dashes are added after that entry.
    std::vector<QString> texts;
    for (int i = 0; i < picker->count(); ++i) {
        texts.push_back(picker->itemText(i));
        if (picker->endsGroup(i)) texts.emplace_back("---");
    }
    return texts;
}

// As a user picks an entry of a pop-up menu.
void choose(QComboBox* picker, const QString& entry) {
    const int index = picker->findText(entry);
    // In a helper ASSERT leaves the helper alone; the test that called it goes on, with the picker
    // unchanged.
    ASSERT_GE(index, 0) << entry.toStdString();
    // Setting the index by program does not emit activated(), which Qt keeps for a choice the user
    // makes, so it is emitted by hand. Without it, code that listens for the user's choice would
    // not hear of this one.
    picker->setCurrentIndex(index);
    emit picker->activated(index);
}

// The button's title when it is shown; empty when it is not.
QString shown(const QPushButton* button) { return button->isVisibleTo(button->window()) ? button->text() : QString(); }

// One sheet goes through the phases in turn, so each step also shows that the pane and the buttons
// of the phase before have gone.
TEST(ShareSheet, EachPhaseShowsItsPaneAndItsButtons) {
    struct Case {
        Phase phase;
        // A plain function pointer. The lambdas capture nothing and name QWidget* as their return
        // type, because each accessor returns its own pane class.
        QWidget* (*pane)(const ShareSheet&);
        QString escape;
        QString main;
        bool mainEnabled;
    };
    // An empty title stands for a button that is not shown; the enabled flag of such a row is not
    // looked at.
    const Case cases[] = {
        {Phase::ready, [](const ShareSheet& s) -> QWidget* { return s.readyPane(); }, "Cancel", "Upload", true},
        {Phase::handingOff, [](const ShareSheet& s) -> QWidget* { return s.handingOffPane(); }, "Cancel", "", false},
        {Phase::handedOff, [](const ShareSheet& s) -> QWidget* { return s.handedOffPane(); }, "", "Done", true},
        {Phase::uploading, [](const ShareSheet& s) -> QWidget* { return s.uploadingPane(); }, "Stop", "", false},
        {Phase::done, [](const ShareSheet& s) -> QWidget* { return s.donePane(); }, "", "Done", true},
        {Phase::finishedWithErrors, [](const ShareSheet& s) -> QWidget* { return s.finishedPane(); }, "Close",
         "Retry Failed", false},
    };
    SheetFixture f;
    f.startLoaded({"a.jpg"});
    for (const auto& c : cases) {
        f.show(c.phase);
        const ShareSheet& sheet = *f.sheet;
        QWidget* pane = c.pane(sheet);
        EXPECT_EQ(sheet.pane(), pane);
        // The sign-in pane has no row above but is in this list, so it is checked to be hidden in
        // each of the phases.
        const QList<QWidget*> all{sheet.signInPane(),    sheet.readyPane(), sheet.handingOffPane(), sheet.handedOffPane(),
                                  sheet.uploadingPane(), sheet.donePane(),  sheet.finishedPane()};
        for (QWidget* each : all) EXPECT_EQ(each->isVisible(), each == pane) << static_cast<int>(c.phase);
        EXPECT_EQ(shown(sheet.buttons()->escapeButton()), c.escape) << static_cast<int>(c.phase);
        EXPECT_EQ(shown(sheet.buttons()->mainButton()), c.main) << static_cast<int>(c.phase);
        if (!c.main.isEmpty()) {
            EXPECT_EQ(sheet.buttons()->mainButton()->isEnabled(), c.mainEnabled) << static_cast<int>(c.phase);
        }
        // The account menu belongs to the ready pane only.
        EXPECT_EQ(sheet.header()->accountButton()->isVisible(), c.phase == Phase::ready) << static_cast<int>(c.phase);
        // Whatever the pane, the sheet keeps its size.
        EXPECT_EQ(sheet.size(), QSize(480, 520));
    }
}

TEST(ShareSheet, ReturnUploadsAndEscapeCancels) {
    {
        SheetFixture f;
        f.startLoaded({"a.jpg"});
        // Return in the new folder's name field goes to the sheet's default button.
        f.sheet->readyPane()->destination()->newFolderSwitch()->click();
        QLineEdit* name = f.sheet->readyPane()->destination()->nameField();
        name->setFocus();
        // The field opens with a proposed name; selecting it lets the typed text replace it, where
        // it would otherwise be added to it.
        name->selectAll();
        QTest::keyClicks(name, "ab");
        QTest::keyClick(name, Qt::Key_Return);
        // Waits although nothing should start: an upload sent by mistake would show up only after
        // its credential had been read.
        f.waitForCredential();
        EXPECT_TRUE(f.roads.taken.empty()) << "Upload is disabled for a name that short";
        // Typed behind the "ab" that is still in the field, which makes "abc", the shortest name
        // that Upload accepts.
        QTest::keyClicks(name, "c");
        QTest::keyClick(name, Qt::Key_Return);
        f.waitForCredential();
        ASSERT_EQ(f.roads.taken.size(), 1u);
        EXPECT_EQ(f.roads.taken[0].request.newFolderName, "abc");
        EXPECT_EQ(f.cancels, 0);
    }
    {
        SheetFixture f;
        f.startLoaded({"a.jpg"});
        // Sent to the sheet itself, not to a button, so the sheet has to map the key to its Escape
        // button.
        QTest::keyClick(f.sheet.get(), Qt::Key_Escape);
        EXPECT_EQ(f.cancels, 1);
        EXPECT_TRUE(f.roads.taken.empty());
    }
}

// Pressing Upload hides the button that has the focus, and Qt then moves the focus on to another
// widget. If that were Stop, a second or repeated Return would end the upload that the first one
// began.
TEST(ShareSheet, ReturnNeverStopsTheUploadItStarted) {
    SheetFixture f;
    f.startLoaded({"a.jpg"});
    f.sheet->activateWindow();
    // Keyboard focus is real only in an active window, so the test cannot start before this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.sheet.get()));
    QPushButton* upload = f.sheet->buttons()->mainButton();
    upload->setFocus();
    QTest::keyClick(upload, Qt::Key_Return);
    f.waitForCredential();
    ASSERT_EQ(f.model->phase(), Phase::uploading);
    // The focus left the button that went away, but not for Stop.
    QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : f.sheet->focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_NE(focus, f.sheet->buttons()->escapeButton());
    QTest::keyClick(focus, Qt::Key_Return);
    EXPECT_EQ(f.cancels, 0);
    EXPECT_EQ(f.model->phase(), Phase::uploading);
    // Goes to the same widget that ignored Return, so Escape has to find its way from there up to
    // the sheet.
    QTest::keyClick(focus, Qt::Key_Escape);
    EXPECT_EQ(f.cancels, 1) << "Escape is Stop";
}

// Each pane hands the focus to the control a user needs first: the e-mail field when signing in,
// the folder picker when ready. The done pane has no field, so its Done button gets it.
TEST(ShareSheet, TheFirstFieldOfAPaneTakesTheFocus) {
    SheetFixture f(false);
    f.startLoaded({"a.jpg"});
    f.sheet->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.sheet.get()));
    EXPECT_EQ(testing::title(f.sheet->focusWidget()), "Email");
    // The phase changes while the window is open, so the focus has to move off a field whose pane
    // is being hidden.
    ShareModelTestAccess::setPhase(*f.model, Phase::ready);
    EXPECT_EQ(testing::title(f.sheet->focusWidget()), "Folder");
    f.show(Phase::done);
    EXPECT_EQ(f.sheet->focusWidget(), f.sheet->buttons()->mainButton());
}

// Escape and closing differ where a phase has no Escape button: after a hand-off or when done,
// Escape does nothing, while closing acts as Done and finishes. With errors the Escape button is
// Close, so both finish.
TEST(ShareSheet, EscapeAndClosingTheWindowFollowThePhase) {
    struct Case {
        Phase phase;
        int cancelsByEscape, finishesByEscape;
        int cancelsByClosing, finishesByClosing;
    };
    const Case cases[] = {
        {Phase::signIn, 1, 0, 1, 0},     {Phase::ready, 1, 0, 1, 0}, {Phase::handingOff, 1, 0, 1, 0},
        {Phase::uploading, 1, 0, 1, 0},  // Stop ends the share
        {Phase::handedOff, 0, 0, 0, 1},  {Phase::done, 0, 0, 0, 1},  // no Escape button: Done closes
        {Phase::finishedWithErrors, 0, 1, 0, 1},
    };
    for (const auto& c : cases) {
        {
            // Escape and closing each get a sheet of their own, because the counters add up and
            // the first action could already have ended the share.
            SheetFixture f;
            f.startLoaded({"a.jpg"});
            f.show(c.phase);
            QTest::keyClick(f.sheet.get(), Qt::Key_Escape);
            EXPECT_EQ(f.cancels, c.cancelsByEscape) << static_cast<int>(c.phase);
            EXPECT_EQ(f.finishes, c.finishesByEscape) << static_cast<int>(c.phase);
        }
        {
            SheetFixture f;
            f.startLoaded({"a.jpg"});
            f.show(c.phase);
            f.sheet->close();
            EXPECT_EQ(f.cancels, c.cancelsByClosing) << static_cast<int>(c.phase);
            EXPECT_EQ(f.finishes, c.finishesByClosing) << static_cast<int>(c.phase);
        }
    }
}

// Follows one share through the whole way in: what is typed goes from the form to the sign-in
// model, which enables the button; the button sends the sign-in; its success brings up the ready
// pane, where a folder is picked.
TEST(ShareSheet, SigningInWithTheSharedFormThenChoosingAFolder) {
    SheetFixture f(false);
    f.startLoaded({"a.jpg"});
    ShareSheet& sheet = *f.sheet;
    ASSERT_EQ(sheet.pane(), sheet.signInPane());
    SignInForm* form = sheet.signInPane()->form();
    ASSERT_NE(form, nullptr);
    QPushButton* signIn = sheet.buttons()->mainButton();
    EXPECT_EQ(signIn->text(), "Sign In");
    EXPECT_FALSE(signIn->isEnabled());

    // The form writes into the share's own sign-in model; the button follows it.
    QTest::keyClicks(named<QLineEdit>(*form, "Email"), "ada@example.org");
    QTest::keyClicks(named<QLineEdit>(*form, "Password"), "secret");
    EXPECT_EQ(f.model->signIn().email(), "ada@example.org");
    EXPECT_TRUE(signIn->isEnabled());
    // Switched on the model, not in the form, so the button's new title shows that the sheet
    // follows changes it did not make itself. The key is empty, hence the button is disabled
    // again.
    f.model->signIn().toggleMode();
    EXPECT_EQ(signIn->text(), "Connect");
    EXPECT_FALSE(signIn->isEnabled());
    // Looked up after the switch, when the form asks for a key.
    QTest::keyClicks(named<QLineEdit>(*form, "API key"), "new-key");
    ASSERT_TRUE(signIn->isEnabled());
    signIn->click();
    f.model->signIn().waitForWorker();
    // Ready alone is not enough: the picker gets its folders from the listing, and choosing
    // "Photos / Holidays" before that would find no such entry.
    f.drainUntil([&] { return f.model->phase() == Phase::ready && !f.model->foldersLoading(); });

    EXPECT_EQ(sheet.pane(), sheet.readyPane());
    EXPECT_TRUE(sheet.header()->accountButton()->isVisible());
    // The sign-in was made with a key and no e-mail is stored, so the account is described as an
    // API key. The button shows this to screen readers and in its tool tip.
    EXPECT_EQ(sheet.header()->accountButton()->accessibleDescription(), "Signed in as API key");
    EXPECT_TRUE(sheet.header()->accountButton()->toolTip().contains("Signed in as API key"));
    Picker* picker = sheet.readyPane()->destination()->picker();
    choose(picker, "Photos / Holidays");
    EXPECT_EQ(f.model->selectedFolderID(), 3);
}

TEST(ShareSheet, AnEndedSessionShowsTheSignInPaneWithWhy) {
    SheetFixture f;
    // Set before loading, because the listing starts with the share. The credential is there, so
    // the share begins as signed in, and the 401 is what sends it back to the sign-in pane.
    f.listingStatus = 401;
    f.startLoaded({"a.jpg"});
    f.drainUntil([&] { return f.model->phase() == Phase::signIn; });
    EXPECT_EQ(f.sheet->pane(), f.sheet->signInPane());
    // The pane is searched for a visible label with exactly this text, so a message that is set
    // but hidden does not count.
    bool shown = false;
    for (auto* label : f.sheet->signInPane()->findChildren<StyledLabel*>()) {
        if (label->isVisible() && label->text() == "Your Kestrum session has ended. Please sign in again.") shown = true;
    }
    EXPECT_TRUE(shown);
    EXPECT_EQ(f.sheet->buttons()->mainButton()->text(), "Sign In");
}

// Return in this field can reach two receivers: the form, which signs in by itself, and the sheet,
// whose default button does so too. The number of login requests shows that one of them alone
// acts.
TEST(ShareSheet, ReturnInThePasswordFieldSignsInOnce) {
    SheetFixture f(false);
    f.startLoaded({"a.jpg"});
    SignInForm* form = f.sheet->signInPane()->form();
    QTest::keyClicks(named<QLineEdit>(*form, "Email"), "ada@example.org");
    QTest::keyClicks(named<QLineEdit>(*form, "Password"), "secret");
    QTest::keyClick(named<QLineEdit>(*form, "Password"), Qt::Key_Return);
    f.model->signIn().waitForWorker();
    // Worker and main queue are both run before the requests are counted, so a second sign-in
    // would have had its chance to go out.
    f.main.drain();
    EXPECT_EQ(f.http->requestsTo("auth/login").size(), 1u) << "sent by the form, not also by the default button";
}

TEST(ShareSheet, TheAccountMenuSignsOut) {
    SheetFixture f;
    f.settings.setText(SettingsKey::accountEmail, "ann@example.org");
    f.startLoaded({"a.jpg"});
    QToolButton* account = f.sheet->header()->accountButton();
    ASSERT_TRUE(account->isVisible());
    EXPECT_EQ(account->accessibleDescription(), "Signed in as ann@example.org");
    const QList<QAction*> actions = f.sheet->header()->accountMenu()->actions();
    // Heading, separator and Sign Out. Asserted, because the checks below index into the list.
    ASSERT_EQ(actions.size(), 3);
    // The account heads the menu as text, which the keyboard goes past.
    EXPECT_EQ(actions[0]->text(), "Signed in as ann@example.org");
    EXPECT_FALSE(actions[0]->isEnabled());
    // The heading is an action that carries a label as its widget. It is disabled, which keeps the
    // arrow keys off it, and its text is set on the action as well as on the label.
    auto* heading = qobject_cast<QWidgetAction*>(actions[0]);
    ASSERT_NE(heading, nullptr);
    ASSERT_NE(qobject_cast<QLabel*>(heading->defaultWidget()), nullptr);
    EXPECT_EQ(static_cast<QLabel*>(heading->defaultWidget())->text(), "Signed in as ann@example.org");
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->text(), "Sign Out");
    actions[2]->trigger();
    // Signing out reaches the phase through the main queue. By then the credential is gone from
    // the keyring as well, so the next share would start signed out.
    f.drainUntil([&] { return f.model->phase() == Phase::signIn; });
    EXPECT_EQ(f.sheet->pane(), f.sheet->signInPane());
    EXPECT_FALSE(account->isVisible());
    EXPECT_EQ(f.keyring->stored(), std::nullopt);
}

TEST(ShareSheet, TheFolderPickerShowsTheDisplayPaths) {
    SheetFixture f;
    // Stored before the share starts; the folder is chosen again once the listing brings an entry
    // with this id.
    f.settings.setInteger(SettingsKey::lastFolderID, 3);
    f.startLoaded({"a.jpg"});
    DestinationSection* destination = f.sheet->readyPane()->destination();
    Picker* picker = destination->picker();
    EXPECT_EQ(testing::title(picker), "Folder");
    // Both helpers look at the same four entries: this one adds the separator, and the accessible
    // list below must not contain it.
    EXPECT_EQ(entries(picker), (std::vector<QString>{"My Files", "---", "Documents", "Photos", "Photos / Holidays"}));
    // A screen reader meets the choices alone: the line under "My Files" is no item.
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(picker->view());
    ASSERT_NE(list, nullptr);
    std::vector<QString> read;
    for (int i = 0; i < list->childCount(); ++i) read.push_back(list->child(i)->text(QAccessible::Name));
    EXPECT_EQ(read, (std::vector<QString>{"My Files", "Documents", "Photos", "Photos / Holidays"}));
    // The line is drawn inside the first row, which is made taller for it, and is not a row of its
    // own. That keeps rows and entries in step: row 1 is Documents.
    EXPECT_GT(picker->view()->visualRect(picker->model()->index(0, 0)).height(),
              picker->view()->visualRect(picker->model()->index(1, 0)).height())
        << "no room for the line under My Files";
    EXPECT_EQ(picker->currentText(), "Photos / Holidays") << "the last folder is chosen again";
    choose(picker, "My Files");
    EXPECT_EQ(f.model->selectedFolderID(), 0);
    choose(picker, "Documents");
    EXPECT_EQ(f.model->selectedFolderID(), 2);

    // While a listing runs: no choosing, a spinner in place of the reload button. The
    // drive's answer is set before the listing starts, which reads it on its own thread.
    f.folders = nlohmann::json::array();
    destination->reloadButton()->click();
    // Checked before anything is drained, while the listing's answer has not reached the model
    // yet.
    EXPECT_TRUE(f.model->foldersLoading());
    EXPECT_FALSE(picker->isEnabled());
    EXPECT_TRUE(destination->spinner()->isVisible());
    EXPECT_FALSE(destination->reloadButton()->isVisible());
    f.drainUntil([&] { return !f.model->foldersLoading(); });
    EXPECT_TRUE(picker->isEnabled());
    EXPECT_FALSE(destination->spinner()->isVisible());
    EXPECT_TRUE(destination->reloadButton()->isVisible());
    // A drive without folders: "My Files" alone, without a separator.
    EXPECT_EQ(entries(picker), (std::vector<QString>{"My Files"}));

    // Puts in a failed listing directly. The label is found by its text, and its colour is
    // compared with what the style gives for errors in the label's own palette, so the check holds
    // in any theme.
    ShareModelTestAccess::setFolders(*f.model, {}, false, "Couldn't load folders: Boom (HTTP 500)");
    bool shown = false;
    for (auto* label : destination->findChildren<StyledLabel*>()) {
        if (label->isVisible() && label->text() == "Couldn't load folders: Boom (HTTP 500)") {
            shown = true;
            EXPECT_EQ(label->palette().color(QPalette::WindowText), ViewStyle::color(TextColor::error, label->palette()));
        }
    }
    EXPECT_TRUE(shown);
}

TEST(ShareSheet, TheNewFolderNeedsThreeCharacters) {
    SheetFixture f;
    f.startLoaded({"a.jpg"});
    DestinationSection* destination = f.sheet->readyPane()->destination();
    QLineEdit* name = destination->nameField();
    // Finds the line by its text and tells whether it is visible. A label that does not exist
    // counts as not shown, so the sheet may either hide it or not make it.
    const auto lineShown = [&] {
        for (auto* label : destination->findChildren<StyledLabel*>()) {
            if (label->text() == "Folder names need at least 3 characters.") return label->isVisible();
        }
        return false;
    };
    EXPECT_FALSE(name->isVisible());
    EXPECT_FALSE(lineShown());
    destination->newFolderSwitch()->click();
    EXPECT_TRUE(f.model->useNewFolder());
    EXPECT_TRUE(name->isVisible());
    EXPECT_EQ(name->placeholderText(), "Folder name");
    // The item was shared from /shared, and the last part of that path becomes the proposal.
    EXPECT_EQ(name->text(), "shared") << "the proposed name: the items' folder";
    QPushButton* upload = f.sheet->buttons()->mainButton();
    // The model keeps the name as typed, with its blanks, while the length is judged without them:
    // "  ab  " is stored in full and still counts as two characters.
    const std::pair<QString, bool> cases[] = {{"", false}, {"ab", false}, {"  ab  ", false}, {"abc", true}};
    for (const auto& [typed, enough] : cases) {
        // Emptied with an edit of its own, since typing "" sends no key at all: without it the
        // first case would keep the proposed name.
        name->selectAll();
        name->del();
        QTest::keyClicks(name, typed);
        EXPECT_EQ(f.model->newFolderName(), typed.toStdString());
        EXPECT_EQ(lineShown(), !enough) << typed.toStdString();
        EXPECT_EQ(upload->isEnabled(), enough) << typed.toStdString();
    }
    destination->newFolderSwitch()->click();
    EXPECT_FALSE(name->isVisible());
    EXPECT_FALSE(lineShown());
    EXPECT_TRUE(upload->isEnabled());
}

// Photos and videos each bring their row, and either of them brings the section. The removal
// appears with any item, so the empty share hides it, while the background switch is there in each
// case.
TEST(ShareSheet, ConversionOptionsFollowTheKindsShared) {
    struct Case {
        std::vector<std::string> names;
        bool section, photos, videos, removal;
    };
    const Case cases[] = {
        {{"a.pdf", "b.txt"}, false, false, false, true},
        {{"a.jpg"}, true, true, false, true},
        {{"a.mov"}, true, false, true, true},
        {{"a.jpg", "b.mp4", "c.txt"}, true, true, true, true},
        {{}, false, false, false, false},
    };
    for (const auto& c : cases) {
        SheetFixture f;
        f.startLoaded(c.names);
        ReadyPane* ready = f.sheet->readyPane();
        // The first name labels the failures; the empty share has none to read.
        const std::string what = c.names.empty() ? "nothing" : c.names[0];
        EXPECT_EQ(ready->conversion()->isVisible(), c.section) << what;
        EXPECT_EQ(ready->conversion()->photosRow()->isVisible(), c.photos) << what;
        EXPECT_EQ(ready->conversion()->videosRow()->isVisible(), c.videos) << what;
        EXPECT_EQ(ready->removal()->isVisible(), c.removal) << what;
        EXPECT_TRUE(ready->background()->isVisible()) << what;
    }
}

// Walks the size line through its states: the total alone, the total with a spinner while
// estimating, then the estimate with its change. Each step begins with a control on the sheet or a
// value put into the model.
TEST(ShareSheet, ChangingTheOptionsEstimatesAgain) {
    SheetFixture f;
    f.sizes = {{"a.jpg", 2'000'000}};
    f.startLoaded({"a.jpg"});
    ReadyPane* ready = f.sheet->readyPane();
    EXPECT_EQ(ready->sizeSummary()->shownText(), "Total size: 2 MB");

    // Removing location data alone converts nothing: still no estimate.
    ready->conversion()->locationSwitch()->click();
    EXPECT_TRUE(f.model->conversion().removeLocation);
    EXPECT_TRUE(f.settings.conversion().removeLocation) << "saved as the next default";
    EXPECT_EQ(ready->sizeSummary()->shownText(), "Total size: 2 MB");

    // The format is chosen by its visible name, which takes the same way as a user's choice:
    // picker, conversion settings, then the estimate.
    choose(named<QComboBox>(*ready->conversion()->photosRow(), "Photo format"), "HEIC");
    EXPECT_EQ(f.model->conversion().image.format, ImageFormat::heic);
    // The model counts as estimating from the change on, although the work itself waits for the
    // delay. The line can therefore show the spinner at once.
    EXPECT_TRUE(f.model->estimating());
    // Two blanks follow the arrow: one ends the summary text, the other comes with the part that
    // says estimating.
    EXPECT_EQ(ready->sizeSummary()->shownText(), "Total size: 2 MB \u2192  estimating\u2026");
    EXPECT_TRUE(ready->sizeSummary()->findChild<BusyIndicator*>()->isVisible());

    // The estimate lands 350 ms later; the change shows in green when smaller, orange when not.
    f.passEstimateDelay();
    f.drainUntil([&] { return !f.model->estimating(); });
    EXPECT_EQ(ready->sizeSummary()->shownText(), "Total size: 2 MB \u2192 about 2 MB (about the same)");
    struct Case {
        std::int64_t estimate;
        QString change;
        TextColor color;
    };
    // Against the 2'000'000 bytes of the original, 600'000 is 70% less and 3'000'000 is 50% more.
    for (const auto& c : {Case{600'000, "(70% smaller)", TextColor::success}, Case{3'000'000, "(50% larger)", TextColor::warning}}) {
        ShareModelTestAccess::setEstimate(*f.model, c.estimate, false);
        // Counted and not just found, so that a leftover label with the same text would fail the
        // case as well.
        int shown = 0;
        for (auto* label : ready->sizeSummary()->findChildren<StyledLabel*>()) {
            if (!label->isVisible() || label->text() != c.change) continue;
            ++shown;
            EXPECT_EQ(label->palette().color(QPalette::WindowText), ViewStyle::color(c.color, label->palette()));
        }
        EXPECT_EQ(shown, 1) << c.change.toStdString();
    }
}

// The switch shows two things: the user's stored choice, or a forced "on" while the removal needs
// the background. This test keeps them apart, as a forced state that got stored would stay on
// after the removal is switched off.
TEST(ShareSheet, RemovalHoldsTheBackgroundSwitchOn) {
    SheetFixture f;
    f.startLoaded({"a.jpg"});
    QCheckBox* removal = f.sheet->readyPane()->removal()->removalSwitch();
    QCheckBox* background = f.sheet->readyPane()->background()->backgroundSwitch();
    EXPECT_EQ(removal->text(), "Remove from this computer after uploading");
    EXPECT_FALSE(f.sheet->readyPane()->removal()->note()->isVisible());
    EXPECT_FALSE(background->isChecked());
    EXPECT_TRUE(background->isEnabled());

    removal->click();
    EXPECT_TRUE(f.model->removeAfterUpload());
    EXPECT_TRUE(f.sheet->readyPane()->removal()->note()->isVisible());
    EXPECT_TRUE(background->isChecked());
    EXPECT_FALSE(background->isEnabled());
    EXPECT_TRUE(f.sheet->readyPane()->background()->note()->text().startsWith("Needed to remove items"));
    EXPECT_FALSE(f.model->backgroundUploads()) << "the forced state is not stored";

    // Nothing was stored while the switch was held, so it falls back to off and can be used again.
    removal->click();
    EXPECT_FALSE(background->isChecked());
    EXPECT_TRUE(background->isEnabled());
    background->click();
    // A click by the user does count as a choice: it goes to the model and into the settings, from
    // where it applies to later shares.
    EXPECT_TRUE(f.model->backgroundUploads());
    EXPECT_EQ(f.settings.boolean(SettingsKey::backgroundUploads), true);
    EXPECT_EQ(f.sheet->readyPane()->background()->note()->text(),
              "This window closes as soon as the files have been handed over. Progress shows in the system tray.");
}

// As a screen reader switches a box: its toggle action, which emits no clicked().
void toggleAccessibly(QCheckBox* box) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(box);
    ASSERT_NE(accessible, nullptr);
    ASSERT_NE(accessible->actionInterface(), nullptr);
    accessible->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
}

// The toggle action emits toggled() alone. A switch connected to clicked() only would change its
// look here and leave the model as it was, which tests that use click() cannot notice.
TEST(ShareSheet, AScreenReaderSwitchesTheOptionsToo) {
    SheetFixture f;
    f.startLoaded({"a.jpg"});
    ReadyPane* ready = f.sheet->readyPane();

    toggleAccessibly(ready->destination()->newFolderSwitch());
    EXPECT_TRUE(f.model->useNewFolder());
    EXPECT_TRUE(ready->destination()->nameField()->isVisibleTo(f.sheet.get()));
    toggleAccessibly(ready->conversion()->locationSwitch());
    EXPECT_TRUE(f.model->conversion().removeLocation);
    toggleAccessibly(ready->background()->backgroundSwitch());
    EXPECT_TRUE(f.model->backgroundUploads());
    // Switched back off, so that the forced "on" below can be told from a choice of the user.
    toggleAccessibly(ready->background()->backgroundSwitch());
    EXPECT_FALSE(f.model->backgroundUploads());

    // The removal holds the background switch on; that drawing is not stored.
    toggleAccessibly(ready->removal()->removalSwitch());
    // Holding the switch on changes its check mark by program, and that emits toggled() too. The
    // model's own value has to stay false all the same, both when the hold begins and when it
    // ends.
    EXPECT_TRUE(f.model->removeAfterUpload());
    EXPECT_TRUE(ready->background()->backgroundSwitch()->isChecked());
    EXPECT_FALSE(f.model->backgroundUploads());
    toggleAccessibly(ready->removal()->removalSwitch());
    EXPECT_FALSE(f.model->removeAfterUpload());
    EXPECT_FALSE(ready->background()->backgroundSwitch()->isChecked());
    EXPECT_FALSE(f.model->backgroundUploads());
}

TEST(ShareSheet, WhatCouldNotBeReadOrMadeIsSaid) {
    SheetFixture f;
    // The prefix makes two of the items fail to load. One name contains a tag, because tool tips
    // can be read as rich text and the name has to come out escaped there.
    f.startLoaded({"a.jpg", "fail-<b>b.jpg", "fail-c.jpg"});
    StyledLabel* unreadable = f.sheet->readyPane()->unreadable();
    ASSERT_TRUE(unreadable->isVisible());
    EXPECT_EQ(unreadable->text(), "2 item(s) couldn't be read and will be skipped.");
    EXPECT_EQ(unreadable->palette().color(QPalette::WindowText),
              ViewStyle::color(TextColor::warning, unreadable->palette()));
    // Both messages, as they stand (a name is never read as markup).
    EXPECT_TRUE(unreadable->toolTip().contains("Couldn't read fail-&lt;b&gt;b.jpg.<br>") ||
                unreadable->toolTip().contains("Couldn't read fail-c.jpg.<br>Couldn't read fail-&lt;b&gt;b.jpg."))
        << unreadable->toolTip().toStdString();
    EXPECT_TRUE(unreadable->toolTip().contains("fail-c.jpg"));

    EXPECT_FALSE(f.sheet->readyPane()->uploadError()->isVisible());
    // The error comes with the ready phase: a failure before any item went out brings the user
    // back to the options instead of to the list of failures.
    f.show(Phase::ready, {.uploadError = "Couldn't create the folder: Taken."});
    EXPECT_TRUE(f.sheet->readyPane()->uploadError()->isVisible());
    EXPECT_EQ(f.sheet->readyPane()->uploadError()->text(), "Couldn't create the folder: Taken.");
    EXPECT_TRUE(f.sheet->buttons()->mainButton()->isEnabled()) << "Upload can be pressed again";
}

// Upload's answer shows below the options: when they fill the page, the page
// scrolls to it, or pressing Upload would seem to do nothing.
TEST(ShareSheet, AnUploadErrorBelowTheFoldIsScrolledIntoView) {
    SheetFixture f;
    f.startLoaded({"a.jpg", "b.mov"});
    // Switching the removal on adds its note and the longer background note, which helps the
    // options outgrow the page.
    f.model->setRemoveAfterUpload(true);
    // The layout is done in the event loop, and the scroll bar has no valid range before it.
    QApplication::processEvents();
    QScrollBar* bar = f.sheet->scrollArea()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the options fill more than the page";
    // Starts from the top, so the error can come into view only through the sheet's own scrolling.
    bar->setValue(0);
    f.show(Phase::ready, {.uploadError = std::string(ShareModel::keyringLockedText)});
    // Two rounds, because laying out the new label can post further events, and scrolling needs
    // the label's final place.
    QApplication::processEvents();
    QApplication::processEvents();
    const QWidget* error = f.sheet->readyPane()->uploadError();
    const QWidget* viewport = f.sheet->scrollArea()->viewport();
    // The label's rectangle in the coordinates of the visible part. It has to lie inside
    // completely; a label cut at the edge fails.
    const QRect shown(error->mapTo(viewport, QPoint()), error->size());
    EXPECT_TRUE(viewport->rect().contains(shown)) << shown.y() << "+" << shown.height() << " in " << viewport->height();
}

TEST(ShareSheet, TheHandOffPanes) {
    SheetFixture f;
    f.startLoaded({"a.jpg", "b.jpg", "c.jpg", "d.jpg"});
    f.show(Phase::handingOff, {.handedOverCount = 1});
    EXPECT_EQ(f.sheet->handingOffPane()->countLine()->text(), "1 of 4 ready");
    // The bar runs in thousandths: 1 of 4 is 0.25 and gives 250.
    EXPECT_EQ(f.sheet->handingOffPane()->progress()->value(), 250);

    f.show(Phase::handedOff, {.destinationName = "Trip", .handedOverCount = 1});
    EXPECT_EQ(f.sheet->handedOffPane()->message()->text(),
              "1 item are on their way to Trip. Watch progress from the Kestrum icon in the system tray; you'll get a "
              "notification when it's done.");
    EXPECT_FALSE(f.sheet->handedOffPane()->notes()->isVisible());

    // Items that failed to load after the hand-off keep the sheet open, listed under the message.
    f.show(Phase::handedOff, {.notes = {"c.jpg couldn't be read: Permission denied"},
                              .destinationName = "Trip",
                              .handedOverCount = 1});
    ASSERT_TRUE(f.sheet->handedOffPane()->notes()->isVisible());
    ASSERT_EQ(f.sheet->handedOffPane()->notes()->notes().size(), 1u);
    EXPECT_EQ(f.sheet->handedOffPane()->notes()->notes()[0]->text(), "c.jpg couldn't be read: Permission denied");

    // Nothing expected: the bar counts against 1.
    SheetFixture empty;
    // No items at all: the line says 0 of 0, while the bar needs a divisor other than zero.
    empty.startLoaded({});
    empty.show(Phase::handingOff);
    EXPECT_EQ(empty.sheet->handingOffPane()->countLine()->text(), "0 of 0 ready");
    EXPECT_EQ(empty.sheet->handingOffPane()->progress()->value(), 0);
}

TEST(ShareSheet, TheUploadingPaneShowsTheRun) {
    SheetFixture f;
    f.startLoaded({"a.jpg", "b.heic", "c.mov", "d.txt"});
    UploadingPane* pane = f.sheet->uploadingPane();
    // A run that has just begun: no active items, so the list is hidden, and no rate yet, so the
    // transfer line names the bytes alone.
    f.show(Phase::uploading, {.destinationName = "Trip"});
    EXPECT_EQ(pane->headline()->text(), "Uploading to Trip");
    EXPECT_FALSE(pane->activeItems()->isVisible());
    EXPECT_EQ(pane->countLine()->text(), "0 of 4 done");
    EXPECT_EQ(pane->transferLine()->text(), "Zero KB sent");

    // The ids are kept because fractions are matched to items by id, not by name or position. No
    // fraction is given for b, so its row stays at 0.
    const Uuid b = Uuid::make(), c = Uuid::make();
    f.show(Phase::uploading, {.active = {{b, "b.heic", ShareModel::Stage::converting}, {c, "c.mov", ShareModel::Stage::uploading}},
                              .activeFractions = {{c, 0.25}},
                              .overallProgress = 0.4,
                              .sentBytes = 3'400'000,
                              .bytesPerSecond = 1'500'000,
                              .doneCount = 1,
                              .failures = {failure("a.jpg", "Boom")},
                              .destinationName = "Trip"});
    EXPECT_EQ(pane->progress()->value(), 400);
    // One item done and one failed make 2 of 4. The bar beside it goes by the run's own progress,
    // 0.4 as 400 thousandths, and not by this count.
    EXPECT_EQ(pane->countLine()->text(), "2 of 4 done \u00B7 1 uploading \u00B7 1 converting");
    EXPECT_EQ(pane->transferLine()->text(), "3.4 MB sent \u00B7 1.5 MB/s");
    ASSERT_TRUE(pane->activeItems()->isVisible());
    const auto& rows = pane->activeItems()->rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name->text(), "b.heic");
    EXPECT_EQ(rows[0].stage->toolTip(), "Converting");
    EXPECT_EQ(rows[0].progress->value(), 0) << "no fraction yet";
    EXPECT_EQ(rows[1].name->text(), "c.mov");
    EXPECT_EQ(rows[1].stage->toolTip(), "Uploading");
    EXPECT_EQ(rows[1].progress->value(), 250);

    // One item left: one row.
    f.show(Phase::uploading, {.active = {{c, "c.mov", ShareModel::Stage::uploading}}, .destinationName = "Trip"});
    EXPECT_EQ(pane->activeItems()->rows().size(), 1u);
}

TEST(ShareSheet, TheDonePane) {
    SheetFixture f;
    f.startLoaded({"a.jpg"});
    DonePane* pane = f.sheet->donePane();
    // Both sizes are 5'000, so the sizes line is hidden. The 0.2 seconds are raised to a full
    // second in the headline.
    f.show(Phase::done, {.elapsed = 0.2, .uploadedCount = 1, .originalBytes = 5'000, .uploadedBytes = 5'000,
                         .destinationName = "Trip"});
    EXPECT_EQ(pane->headline()->text(), "Uploaded 1 item in 1s");
    EXPECT_EQ(pane->destination()->text(), "Saved to Trip in Kestrum.");
    EXPECT_FALSE(pane->sizes()->isVisible()) << "the size did not change";
    EXPECT_FALSE(pane->notes()->isVisible());

    // The same pane takes a second run, which shows that lines hidden before come back: the size
    // changed and there is a note.
    f.show(Phase::done, {.elapsed = 59.6,
                         .notes = {"a.jpg couldn't be converted (bad), so the original was uploaded."},
                         .uploadedCount = 2,
                         .originalBytes = 12'000'000,
                         .uploadedBytes = 4'100'000,
                         .destinationName = "Trip"});
    EXPECT_EQ(pane->headline()->text(), "Uploaded 2 items in 60s");
    EXPECT_TRUE(pane->sizes()->isVisible());
    EXPECT_EQ(pane->sizes()->text(), "Total size: 12 MB \u2192 4.1 MB");
    ASSERT_TRUE(pane->notes()->isVisible());
    ASSERT_EQ(pane->notes()->notes().size(), 1u);
    EXPECT_EQ(pane->notes()->notes()[0]->text(), "a.jpg couldn't be converted (bad), so the original was uploaded.");
}

// The pane has two sources of bad news: one error for the run as a whole and a list of failed
// items. The list wins when both are there, and it also decides whether Retry Failed can be
// pressed.
TEST(ShareSheet, TheFinishedPaneListsEachFailure) {
    SheetFixture f;
    f.startLoaded({"a.jpg", "b.jpg", "c.jpg"});
    FinishedPane* pane = f.sheet->finishedPane();
    // A failed hand-off: its message above the counts.
    f.show(Phase::finishedWithErrors, {.uploadError = "Couldn't save the job: Disk full."});
    EXPECT_TRUE(pane->error()->isVisible());
    EXPECT_EQ(pane->error()->text(), "Couldn't save the job: Disk full.");
    EXPECT_EQ(pane->headline()->text(), "0 uploaded, 0 failed");
    EXPECT_TRUE(pane->failures().empty());
    EXPECT_FALSE(f.sheet->buttons()->mainButton()->isEnabled());

    // Failed items: each with its message; the run's error is not shown then.
    f.show(Phase::finishedWithErrors, {.failures = {failure("b.jpg", "Boom"), failure("c.jpg", "Bang")},
                                       .uploadError = "Couldn't save the job: Disk full.",
                                       .uploadedCount = 1});
    EXPECT_FALSE(pane->error()->isVisible());
    EXPECT_EQ(pane->headline()->text(), "1 uploaded, 2 failed");
    ASSERT_EQ(pane->failures().size(), 2u);
    EXPECT_EQ(pane->failures()[0].name->text(), "b.jpg");
    EXPECT_EQ(pane->failures()[0].message->text(), "Boom");
    EXPECT_EQ(pane->failures()[1].name->text(), "c.jpg");
    EXPECT_EQ(pane->failures()[1].message->text(), "Bang");

    QPushButton* retry = f.sheet->buttons()->mainButton();
    ASSERT_TRUE(retry->isEnabled());
    // Closes the circle: the listed failures go back to the model as the items to upload, in the
    // order shown, and the sheet changes to the uploading pane.
    retry->click();
    f.waitForCredential();
    ASSERT_EQ(f.roads.taken.size(), 1u);
    EXPECT_EQ(f.roads.taken[0].retried, (std::vector<std::string>{"b.jpg", "c.jpg"}));
    EXPECT_EQ(f.sheet->pane(), f.sheet->uploadingPane());
}

TEST(ShareSheet, LongContentScrollsInsideTheSheet) {
    SheetFixture f;
    f.startLoaded({"a.jpg"});
    std::vector<ShareModel::Failure> failures;
    // Thirty rows need more height than the sheet has, so the list must scroll and may not push
    // the window larger.
    for (int i = 0; i < 30; ++i) failures.push_back(failure("file " + std::to_string(i) + ".jpg", "Boom"));
    f.show(Phase::finishedWithErrors, {.failures = failures});
    QApplication::processEvents();
    EXPECT_EQ(f.sheet->size(), QSize(480, 520));
    EXPECT_GT(f.sheet->scrollArea()->verticalScrollBar()->maximum(), 0);
    // The lower edge of the button in the sheet's coordinates: with a height of 520 and a margin
    // of 18 it lies at 502, however long the list is.
    EXPECT_EQ(f.sheet->buttons()->mainButton()->mapTo(f.sheet.get(), QPoint()).y() +
                  f.sheet->buttons()->mainButton()->height(),
              f.sheet->height() - 18)
        << "the buttons stay at the bottom";
}

// The sign-in pane's links read on the sheet in a light and two dark palettes.
// The account the sheet uses reads 4.5:1 in its menu, in light and dark: the menu
// is the only place that names it.
TEST(ShareSheet, TheAccountInItsMenuReadsInLightAndDark) {
    // The palette belongs to the whole application, so it is kept and put back at the end; later
    // tests would otherwise draw in the last one of the loop.
    const QPalette original = QApplication::palette();
    for (const auto& [name, palette] : testing::desktopPalettes()) {
        QApplication::setPalette(palette);
        // Built after the palette is set, so the widgets take their colours from it from the
        // start.
        SheetFixture f;
        f.settings.setText(SettingsKey::accountEmail, "ann@example.org");
        f.startLoaded({"a.jpg"});
        QMenu* menu = f.sheet->header()->accountMenu();
        // popup() returns at once, where exec() would block until the menu closes. The button's
        // place is mapped to the screen because menus are placed in global coordinates.
        menu->popup(f.sheet->header()->accountButton()->mapToGlobal(QPoint(0, 0)));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
        const QImage picture = menu->grab().toImage();
        QRect line;
        for (QAction* action : menu->actions()) {
            if (action->text().startsWith("Signed in as")) line = menu->actionGeometry(action);
        }
        ASSERT_FALSE(line.isEmpty()) << name;
        // The background is taken one pixel in from the corner of the line, where no letter
        // reaches.
        const QColor ground = picture.pixelColor(line.topLeft() + QPoint(1, 1));
        // The edges of letters are blended with the background and read weaker than the text
        // colour. The strongest contrast of any pixel in the line therefore stands for the text;
        // the start value of 1 is what equal colours give.
        double best = 1;
        for (int y = line.top(); y <= line.bottom(); ++y) {
            for (int x = line.left(); x <= line.right(); ++x) {
                best = std::max(best, testing::contrast(picture.pixelColor(x, y), ground));
            }
        }
        EXPECT_GE(best, ViewStyle::textContrast) << name << ": the account reads " << best << ":1 in its menu";
        menu->close();
    }
    QApplication::setPalette(original);
}

// The button that Return presses stands out from the other one as the desktops'
// suggested action does, filled with the accent colour, its title reading on it; at
// a fractional scale too.
TEST(ShareSheet, TheDefaultButtonStandsOut) {
    const QPalette original = QApplication::palette();
    for (const auto& [name, palette] : testing::desktopPalettes()) {
        QApplication::setPalette(palette);
        SheetFixture f;
        f.startLoaded({"a.jpg"});
        QPushButton* upload = f.sheet->buttons()->mainButton();
        QPushButton* cancel = f.sheet->buttons()->escapeButton();
        // A disabled or ordinary button would be drawn in other colours, so the comparison holds
        // only under this condition.
        ASSERT_TRUE(upload->isEnabled() && upload->isDefault());
        // A scale of 1.25 puts edges between pixels, where a fill can blend with its surroundings.
        // Offsets and rectangles below are multiplied by the scale, so the same spots are looked
        // at in both pictures.
        for (const qreal scale : {1.0, 1.25}) {
            const QImage picture = testing::drawnAt(*f.sheet, scale);
            // The face a few pixels in from the left, level with the title.
            const auto face = [&](QPushButton* button) {
                // The title stands in the middle of the button, so a point 6 units in from the
                // left, at half the height, hits the face and no letter.
                const QRectF box = testing::deviceRect(*f.sheet, *button, scale);
                return picture.pixelColor(QPointF(box.left() + 6 * scale, box.center().y()).toPoint());
            };
            const QColor suggested = face(upload);
            EXPECT_FALSE(testing::differ(suggested, ViewStyle::accent(palette)))
                << name << " at " << scale << ": Upload's face " << suggested.name().toStdString() << ", the accent "
                << ViewStyle::accent(palette).name().toStdString();
            // The other button must not carry the accent, or the two could not be told apart.
            EXPECT_TRUE(testing::differ(face(cancel), ViewStyle::accent(palette))) << name << ": Cancel's face";
            const QRectF box = testing::deviceRect(*f.sheet, *upload, scale);
            double title = 1;
            // The border is left out, 4 units above and below and 8 at the sides, so that its
            // colours cannot pass for the title. As the title's edges are blended, its strongest
            // pixel counts.
            for (int y = static_cast<int>(box.top() + 4 * scale); y < box.bottom() - 4 * scale; ++y) {
                for (int x = static_cast<int>(box.left() + 8 * scale); x < box.right() - 8 * scale; ++x) {
                    title = std::max(title, testing::contrast(picture.pixelColor(x, y), suggested));
                }
            }
            EXPECT_GE(title, ViewStyle::textContrast) << name << " at " << scale << ": Upload's title on its face";
        }
    }
    QApplication::setPalette(original);
}

// A name cut to its line (a file's, in the middle) is read whole, as a label.
TEST(ShareSheet, CutNamesAreReadWholeAsLabels) {
    const std::string longName = "Familienurlaub_Sommer_2024_Berge_und_Meer_mit_der_ganzen_Familie_0001.jpg";
    SheetFixture f;
    f.startLoaded({"a.jpg"});
    // Looks for the label by its full text and checks that it is drawn shorter. A screen reader
    // must still get the whole name, with the role of plain text. The pane's name is used in
    // messages alone.
    const auto readWhole = [&](const char* pane) {
        int cut = 0;
        for (auto* label : f.sheet->findChildren<ElidedLabel*>()) {
            if (!label->isVisibleTo(f.sheet.get()) || label->text() != QString::fromStdString(longName)) continue;
            ++cut;
            // Makes sure that the case is a real one: a name that fitted its line would pass the
            // checks below without showing anything.
            EXPECT_NE(label->shownText(), label->text()) << pane << ": not cut";
            QAccessibleInterface* read = QAccessible::queryAccessibleInterface(label);
            ASSERT_NE(read, nullptr);
            EXPECT_EQ(read->role(), QAccessible::StaticText) << pane;
            EXPECT_EQ(read->text(QAccessible::Name).toStdString(), longName) << pane;
        }
        // Exactly one: none would mean that the checks above never ran, and two that the name of a
        // hidden pane was still on show.
        EXPECT_EQ(cut, 1) << pane;
    };
    f.show(Phase::uploading, {.active = {{Uuid::make(), longName, ShareModel::Stage::uploading}}});
    readWhole("uploading");
    f.show(Phase::finishedWithErrors, {.failures = {failure(longName, "Boom")}});
    readWhole("finished with errors");
}

TEST(ShareSheet, SignInLinksReadInLightAndDark) {
    const QPalette original = QApplication::palette();
    for (const auto& [name, palette] : testing::desktopPalettes()) {
        QApplication::setPalette(palette);
        SheetFixture f(false);
        f.startLoaded({"IMG_0001.jpg"});
        // The sign-in form has two modes, each with links of its own. Toggling at the end of a
        // round brings up the other mode for the next one.
        for (int mode = 0; mode < 2; ++mode) {
            // Lets the form settle after the toggle, before links are counted and looked at.
            QApplication::processEvents();
            int shown = 0;
            for (auto* link : f.sheet->findChildren<LinkButton*>()) shown += link->isVisibleTo(f.sheet.get()) ? 1 : 0;
            // A lower bound, so the test cannot pass by finding no links to judge.
            EXPECT_GE(shown, 2) << name;
            // Reports each link that cannot be read and goes on, so one run names them for both
            // modes and for each palette.
            for (const auto& unreadable : testing::unreadableLinks(*f.sheet)) ADD_FAILURE() << name << ": " << unreadable;
            f.model->signIn().toggleMode();
        }
    }
    QApplication::setPalette(original);
}

}  // namespace
}  // namespace kestrum
