/*
 * Drives the real settings window through its widgets and checks what it shows, stores, requests
 * and opens. Tests set up a WindowFixture, whose fake keyring, settings, HTTP answers and
 * workspace they script and read back, then an OpenWindow built on its services. The small finders
 * pick widgets by the text or name a user would meet, and click and typeInto send events to them.
 * Answers arrive from workers, so outcomes are polled with eventually, while things that must not
 * appear get a short fixed wait. Fake answers have to be in place before the action that asks for
 * them, which for the first update check is the opening of the window.
 */
#include "app/settings_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <future>

#include <gtest/gtest.h>

#include "app/circle_label.h"
#include "app/help_tab.h"
#include "core/kestrum_auth.h"
#include "platform/http/curl_http_client.h"
#include "support/dev_service.h"
#include "support/views/view_pictures.h"
#include "ui/busy_indicator.h"
#include "ui/icons.h"
#include "ui/link_button.h"
#include "ui/view_style.h"
#include "window_fixture.h"

namespace kestrum {
namespace {

using testing::button;
using testing::eventually;
using testing::FakeHttpClient;
using testing::lines;
using testing::named;
using testing::RecordedRequest;
using testing::shownText;
using testing::WindowFixture;

// Looks only among links that would show if the window did, so a link on a tab that is not current
// gives null. Switch tabs first; click then reports a null as a failure.
LinkButton* link(const QWidget& window, const QString& title) {
    for (auto* each : window.findChildren<LinkButton*>()) {
        if (each->text() == title && each->isVisibleTo(&window)) return each;
    }
    return nullptr;
}

// Matches the accessible name, not the text typed so far, so a field can be found again after its
// content changes. Null also serves as an answer: no Email field on the page means the sign-in
// form is not up.
QLineEdit* field(const QWidget& window, const QString& title) {
    for (auto* each : window.findChildren<QLineEdit*>()) {
        if (each->accessibleName() == title && each->isVisibleTo(&window)) return each;
    }
    return nullptr;
}

// A fatal assertion here leaves only this helper, and the calling test goes on. Selecting the old
// text first makes the keys replace it, which is how a second password takes the place of a wrong
// one.
void typeInto(QLineEdit* into, const QString& text) {
    ASSERT_NE(into, nullptr);
    into->setFocus();
    into->selectAll();
    QTest::keyClicks(into, text);
}

// The enabled check names the button in the failure; without it a click that a disabled button
// ignores would surface later as an unrelated timeout. As in typeInto, a failure returns from the
// helper and not from the test.
void click(QAbstractButton* pressed) {
    ASSERT_NE(pressed, nullptr);
    ASSERT_TRUE(pressed->isEnabled()) << pressed->text().toStdString();
    QTest::mouseClick(pressed, Qt::LeftButton);
}

// The message box that opened over the window, if any.
QMessageBox* messageBox() {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        // Hidden boxes are passed over, so one that was dismissed but not yet deleted is not taken
        // for the new one.
        if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible()) return box;
    }
    return nullptr;
}

// Deletes the boxes at once, hidden ones included, so that the next messageBox() can only find one
// opened later. The loop runs over a list Qt returns by value, which deleting a box does not
// change.
void closeMessageBoxes() {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(top)) delete box;
    }
}

// Shows the window for the length of a test. The tests declare it after their WindowFixture, so it
// is destroyed first, while the fakes its services come from still exist.
struct OpenWindow {
    // Waits, unless told not to, until the Account tab knows whether the user is
    // signed in (the keyring is read on a worker).
    explicit OpenWindow(const AppServices& services, bool waitForAccount = true) : window(services) {
        window.show();
        window.activateWindow();
        // An EXPECT because a fatal assertion returns a value-less return, which a constructor
        // does not allow in Google Test. A window that never finishes reading therefore fails
        // here, and the test still runs on.
        if (waitForAccount) EXPECT_TRUE(eventually([&] { return shownText(window, "Reading the sign-in").isEmpty(); }));
    }
    QTabWidget* tabs() { return window.findChild<QTabWidget*>(); }
    SettingsWindow window;
};

TEST(SettingsWindow, ShowsThreeTabsAndStartsOnAccount) {
    WindowFixture f;
    OpenWindow open(f.services());
    EXPECT_EQ(open.window.windowTitle(), "Kestrum Uploader");
    EXPECT_EQ(open.window.size(), QSize(580, 520));
    ASSERT_EQ(open.tabs()->count(), 3);
    EXPECT_EQ(open.tabs()->tabText(0), "Account");
    EXPECT_EQ(open.tabs()->tabText(1), "Conversion");
    EXPECT_EQ(open.tabs()->tabText(2), "Help");
    EXPECT_EQ(open.tabs()->currentIndex(), 0);
    EXPECT_EQ(shownText(open.window, "Sign-in title"), "Sign in to your Kestrum account");
    EXPECT_EQ(button(open.window, "Sign Out"), nullptr);
    // The silent check finds the running version: no banner, no message.
    ASSERT_TRUE(eventually([&] { return !f.http->requestsTo("/mac/version.json").empty(); }));
    // The request is recorded before its answer has been handled, and a banner that stays away
    // cannot be waited for. The pause gives a wrong banner time to appear before the next line
    // looks.
    QTest::qWait(50);
    EXPECT_EQ(shownText(open.window, "Update available"), "");
}

// The whole road through the form against the local service: the typed server,
// e-mail and password, the signed-in account with its usage, then Sign Out, which
// also revokes the token on the service.
TEST(SettingsWindow, SignsInThroughTheFormAndOutAgain) {
    testing::DevService service;
    WindowFixture f;
    auto session = std::make_shared<CurlHttpClient>();
    // The revoker uses the same real HTTP client as the window, so Sign Out reaches the local
    // service, where the token list is read at the end.
    f.settings.setTokenRevoker(KestrumAuth::revoker(session));
    OpenWindow open(f.services(session, service.url()));

    typeInto(field(open.window, "Server"), QString::fromStdString(service.url()));
    typeInto(field(open.window, "Email"), QString::fromStdString(service.accounts().email));
    typeInto(field(open.window, "Password"), "wrong password");
    click(button(open.window, "Sign In"));
    ASSERT_TRUE(eventually([&] { return !shownText(open.window, "Sign-in error").isEmpty(); }));
    EXPECT_EQ(shownText(open.window, "Sign-in error"), "The email or password is incorrect.");
    // A refused password must leave the keyring empty; otherwise the next start would take the
    // user for signed in.
    EXPECT_EQ(f.keyring->stored(), std::nullopt);

    typeInto(field(open.window, "Password"), QString::fromStdString(service.accounts().password));
    click(button(open.window, "Sign In"));
    ASSERT_TRUE(eventually([&] { return button(open.window, "Sign Out") != nullptr; }));
    EXPECT_EQ(shownText(open.window, "Account name"), "Demo User");
    EXPECT_EQ(shownText(open.window, "Account email"), QString::fromStdString(service.accounts().email));
    EXPECT_EQ(shownText(open.window, "Account initial"), "D");
    // The usage comes with a later answer than the account itself, so the Sign Out button being
    // there does not mean this line is complete.
    ASSERT_TRUE(eventually([&] { return shownText(open.window, "Server and storage").endsWith(" used"); }));
    EXPECT_TRUE(shownText(open.window, "Server and storage").startsWith("127.0.0.1 \u00B7 "))
        << shownText(open.window, "Server and storage").toStdString();
    EXPECT_EQ(f.settings.serverURL(), service.url());
    const auto token = f.keyring->stored();
    ASSERT_TRUE(token);

    click(button(open.window, "Sign Out"));
    ASSERT_TRUE(eventually([&] { return button(open.window, "Sign In") != nullptr; }));
    EXPECT_EQ(f.keyring->stored(), std::nullopt);
    EXPECT_EQ(f.settings.text(SettingsKey::accountName), std::nullopt);
    const auto tokens = service.control("GET", "/tokens")["tokens"];
    // Exactly one token: the refused attempt made none, and signing out revoked the token without
    // removing it from the service's list.
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0]["revoked"], true);
    // The server stays as signed in to.
    EXPECT_EQ(field(open.window, "Server")->text().toStdString(), service.url());
}

// Opens once, and on every path: a held worker is joined when the window closes.
struct Gate {
    // A promise accepts one value and throws on a second, so release() goes through the flag and
    // may be called repeatedly.
    std::promise<void> promise;
    // A shared future can be copied into the answer function and waited on by several requests. It
    // is initialized from the promise, so it has to stay declared after it.
    std::shared_future<void> opened = promise.get_future().share();
    bool open = false;
    void release() {
        if (!open) promise.set_value();
        open = true;
    }
    ~Gate() { release(); }
};

TEST(SettingsWindow, TheSubmitButtonFollowsTheSignInModel) {
    Gate gate;
    WindowFixture f;
    // The update check is answered at once with 404, so only the other requests are held at the
    // gate. The lambda keeps its own copy of the future.
    f.answer = [opened = gate.opened](const RecordedRequest& request) {
        if (request.path() == "/mac/version.json") return FakeHttpClient::reply(404, {});
        opened.wait();
        return FakeHttpClient::reply(401, {{"message", "Unauthenticated."}});
    };
    OpenWindow open(f.services());
    click(link(open.window, "Use an API key instead"));
    QPushButton* connect = button(open.window, "Connect");
    ASSERT_NE(connect, nullptr) << "API-key mode names the button Connect";
    EXPECT_FALSE(connect->isEnabled()) << "nothing typed yet";
    typeInto(field(open.window, "API key"), "a-key");
    EXPECT_TRUE(connect->isEnabled());

    // Return in the Server field signs in, as the window's default button does.
    QTest::keyClick(field(open.window, "Server"), Qt::Key_Return);
    // The request is recorded while its answer is still held, so from here until the gate opens
    // the form is certain to be busy and the next checks do not race with the reply.
    ASSERT_TRUE(eventually([&] { return !f.http->requestsTo("/user/space-usage").empty(); }));
    EXPECT_FALSE(connect->isEnabled()) << "busy";
    const auto busy = open.window.findChildren<BusyIndicator*>();
    EXPECT_TRUE(std::any_of(busy.begin(), busy.end(), [&](auto* each) { return each->isVisibleTo(&open.window); }));
    gate.release();
    ASSERT_TRUE(eventually([&] { return !shownText(open.window, "Sign-in error").isEmpty(); }));
    // The 401 ends the busy state and the typed key is still in the field, so the same button
    // becomes usable again.
    EXPECT_TRUE(connect->isEnabled());
}

// Each activation reads what the share program stored meanwhile, and keeps what
// the user is typing and stored settings that this version cannot read.
TEST(SettingsWindow, ActivationReadsTheSettingsAgain) {
    WindowFixture f;
    OpenWindow open(f.services());
    typeInto(field(open.window, "Server"), "https://typing.example.org");
    ConversionSettings stored;
    stored.removeLocation = true;
    // Writes to the settings directly, past the window, in the way another program would change
    // them while the window is open.
    f.settings.setConversion(stored);

    // The signal is emitted by hand because whether the desktop really activates the application
    // depends on where the test runs.
    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    ASSERT_NE(field(open.window, "Server"), nullptr);
    EXPECT_EQ(field(open.window, "Server")->text(), "https://typing.example.org");
    open.tabs()->setCurrentIndex(1);
    auto* removeLocation = named<QCheckBox>(open.window, "Remove location data from photos and videos");
    ASSERT_NE(removeLocation, nullptr);
    EXPECT_TRUE(removeLocation->isChecked());

    // Valid JSON of the wrong shape, an array where the settings are expected. It is stored as raw
    // text, since setConversion could only write settings that can be read back.
    const std::string newer = R"(["from a newer version"])";
    f.settings.setText(SettingsKey::conversion, newer);
    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    // The checkbox was ticked by the activation before, so a fall back to the defaults on
    // unreadable text would show here as unticked.
    EXPECT_TRUE(removeLocation->isChecked()) << "what cannot be read is not shown";
    EXPECT_EQ(f.settings.text(SettingsKey::conversion), newer) << "nor written over";

    // Set before the activation, because the usage is asked for once the account has been read.
    f.answerUsage(1'500'000, 10'000'000'000);
    f.signIn("Ada Lovelace", "ada@example.org");
    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    open.tabs()->setCurrentIndex(0);
    // The keyring is read on a worker: the tab shows the account once it answered.
    ASSERT_TRUE(eventually([&] { return shownText(open.window, "Account name") == "Ada Lovelace"; }));
    ASSERT_TRUE(eventually([&] { return shownText(open.window, "Server and storage").endsWith(" used"); }));
    // The sizes are in decimal units: 1,500,000 bytes is 1.5 MB and 10,000,000,000 is 10 GB. Units
    // of 1024 would give about 1.4 and 9.3.
    EXPECT_EQ(shownText(open.window, "Server and storage"), "drive.example.org \u00B7 1.5 MB of 10 GB used");

    f.keyring->remove();
    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_TRUE(eventually([&] { return button(open.window, "Sign In") != nullptr; }))
        << "signed out by the other program";
}

// A window opened while the keyring is locked: while its unlock prompt is up the tab
// says it reads the sign-in; dismissed, the stored account shows with the keyring's
// notice. The sign-in form never shows, and an activation asks no more.
TEST(SettingsWindow, ALockedKeyringShowsTheAccountNeverTheSignInForm) {
    WindowFixture f;
    f.signIn("Ada Lovelace", "ada@example.org");
    f.keyring->setLocked(true);
    // Has to come before the window opens, as opening it starts the read that is to be held.
    f.keyring->setHoldReads(true);
    // Told not to wait: the read is held, so the text about reading the sign-in would stay up
    // until the wait timed out.
    OpenWindow open(f.services(), false);
    QTest::qWait(50);
    EXPECT_EQ(shownText(open.window, "Sign-in title"), "");
    EXPECT_EQ(button(open.window, "Sign In"), nullptr);
    EXPECT_EQ(shownText(open.window, "Account name"), "");
    EXPECT_EQ(shownText(open.window, "Reading the sign-in"), "Reading your sign-in from the keyring\u2026");

    f.keyring->setHoldReads(false);
    ASSERT_TRUE(eventually([&] { return shownText(open.window, "Account name") == "Ada Lovelace"; }));
    EXPECT_EQ(shownText(open.window, "Account email"), "ada@example.org");
    // The server stands alone, with no storage figures behind it, in contrast to the signed-in
    // account whose line ends in "used".
    EXPECT_EQ(shownText(open.window, "Server and storage"), "drive.example.org");
    EXPECT_EQ(shownText(open.window, "Keyring notice"), "The keyring is locked.");
    EXPECT_EQ(shownText(open.window, "Sign-in title"), "");

    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    QTest::qWait(50);
    EXPECT_EQ(shownText(open.window, "Account name"), "Ada Lovelace");
    EXPECT_EQ(button(open.window, "Sign In"), nullptr);
    // Counts the unlock prompts over the whole test: the opening asked once, and the activation
    // just above added none.
    EXPECT_EQ(f.keyring->unlocks(), 1);
}

TEST(SettingsWindow, ConversionEditsAreStoredAtOnceAndResetRestoresTheDefaults) {
    WindowFixture f;
    OpenWindow open(f.services());
    // The conversion page has to be current before the widgets on it are looked up, as lookups go
    // by what is shown.
    open.tabs()->setCurrentIndex(1);
    QPushButton* reset = button(open.window, "Reset");
    ASSERT_NE(reset, nullptr);
    EXPECT_FALSE(reset->isEnabled()) << "the defaults are shown";

    click(named<QCheckBox>(open.window, "Remove location data from photos and videos"));
    EXPECT_TRUE(f.settings.conversion().removeLocation);
    EXPECT_TRUE(reset->isEnabled());

    // The photo editor writes into the same settings.
    QComboBox* format = nullptr;
    for (auto* picker : open.window.findChildren<QComboBox*>()) {
        if (testing::title(picker) == "Photo format") format = picker;
    }
    ASSERT_NE(format, nullptr);
    format->setCurrentIndex(format->findText("HEIC"));
    // Setting the index from code does not emit activated, which Qt sends for a user's choice
    // only. Without this line the editor would show HEIC but the test would not have played the
    // user's part.
    emit format->activated(format->currentIndex());
    EXPECT_EQ(f.settings.conversion().image.format, ImageFormat::heic);
    // The photo editor must change its own part of the stored settings and leave the checkbox's
    // value, set before, as it was.
    EXPECT_TRUE(f.settings.conversion().removeLocation);

    click(reset);
    EXPECT_EQ(f.settings.conversion(), ConversionSettings{});
    // Equal values are not enough here, since settings never stored also read as the defaults. The
    // flag tells the two apart.
    EXPECT_TRUE(f.settings.storedConversion().present) << "the defaults are stored too";
    EXPECT_FALSE(reset->isEnabled());
    EXPECT_FALSE(named<QCheckBox>(open.window, "Remove location data from photos and videos")->isChecked());
    EXPECT_EQ(format->currentText(), "Original format");
}

TEST(SettingsWindow, HelpOpensTheSitesPagesAndThePicturesFolder) {
    testing::TempDir home;
    // Both variables and the folder file are in place before the window opens, so the Pictures
    // folder is looked up in the temporary home and not in that of whoever runs the test.
    testing::ScopedEnv homeEnv("HOME", home.path().string());
    testing::ScopedEnv config("XDG_CONFIG_HOME", (home / ".config").string());
    // The $HOME in this line is written out literally, as such files have it, and is left for the
    // reader of the file to expand.
    testing::writeFile(home / ".config/user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Pictures\"\n");
    std::filesystem::create_directories(home / "Pictures");
    WindowFixture f;
    OpenWindow open(f.services());
    open.tabs()->setCurrentIndex(2);

    for (const QString title : {"drive.example.org", "Privacy Policy", "Contact Us"}) click(link(open.window, title));
    click(button(open.window, "Open Pictures"));
    // Compares the whole list, so the order counts as well as the addresses: the three links in
    // the order of the loop, then the folder.
    EXPECT_EQ(f.workspace.opened, (std::vector<std::string>{"https://drive.example.org",
                                                            "https://drive.example.org/pages/privacy-policy",
                                                            "https://drive.example.org/contact",
                                                            (home / "Pictures").string()}));

    // The share program takes files only: the first step says so.
    EXPECT_TRUE(shownText(open.window, "Step 1").contains("not a folder")) << shownText(open.window, "Step 1").toStdString();
    click(button(open.window, "File Manager Setup\u2026"));
    // The click has already returned while the box is up, so the box does not block its caller. A
    // box run in its own event loop would never let the test reach this line.
    QMessageBox* help = messageBox();
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->informativeText().contains("Dolphin (KDE): right-click the files and choose Actions"));
    // Files' script and Thunar's action are installed per user, by this command.
    EXPECT_TRUE(help->informativeText().contains("Run this once in a terminal:\nkestrum-file-manager-actions\n"));
    // The heading in bold; the commands never cut at their hyphens, whatever the box's
    // width (a line narrower than the longer command cuts it anyway).
    auto* heading = help->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->text(), HelpTab::fileManagerHelpTitle);
    EXPECT_TRUE(heading->font().bold());
    auto* body = help->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_NE(body, nullptr);
    // Width of the longer command in the box's own font. The widths tried run from 12 pixels above
    // it to three times as much, in steps of 3, so that line ends fall at many places in the text.
    const int commands =
        QFontMetrics(body->font()).horizontalAdvance(QStringLiteral("kestrum-file-manager-actions --remove"));
    for (int width = commands + 12; width <= 3 * commands; width += 3) {
        QTextDocument laidOut;
        laidOut.setDefaultFont(body->font());
        laidOut.setPlainText(body->text());
        laidOut.setTextWidth(width);
        (void)laidOut.size();
        // The block layouts have lines only once the document has been laid out, which asking for
        // its size just before brings about.
        for (QTextBlock block = laidOut.begin(); block.isValid(); block = block.next()) {
            const QString text = block.text();
            for (int i = 0; i + 1 < block.layout()->lineCount(); ++i) {
                // A line break is the position where the next line's text starts, so the loop
                // stops one line before the last.
                const int cut = block.layout()->lineAt(i + 1).textStart();
                for (const QString command : {"kestrum-file-manager-actions --remove", "kestrum-file-manager-actions"}) {
                    for (int at = text.indexOf(command); at >= 0; at = text.indexOf(command, at + 1)) {
                        // A break right before or right after a command is fine, one inside it is
                        // not. With the 28-character command at position 10, a break at 10 or 38
                        // passes, and one at 18, after its first hyphen, fails.
                        EXPECT_FALSE(at < cut && cut < at + command.size())
                            << width << " wide: " << text.left(cut).toStdString() << " / " << text.mid(cut).toStdString();
                    }
                }
            }
        }
    }
    // Without this the setup box would still be open, and messageBox() could return it in place of
    // the failure looked for next.
    closeMessageBoxes();

    // A desktop that cannot open the page says why.
    f.workspace.failure = WorkspaceError(WorkspaceErrorCode::cannotOpen,
                                         "Couldn't open the web browser: xdg-open was not found (install xdg-utils).");
    click(link(open.window, "Contact Us"));
    QMessageBox* failure = messageBox();
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->text(), "Couldn't open the web browser: xdg-open was not found (install xdg-utils).");
    closeMessageBoxes();
}

// Every text on the tabs' pages reads on the ground the tab widget draws them on,
// a shade apart from the window, in a light and a dark palette.
TEST(SettingsWindow, TextsReadOnTheirPages) {
    // The palette belongs to the whole application and would carry over into later tests. The
    // checks in this test are non-fatal, so a failed one does not skip the line that puts it back.
    const QPalette original = QApplication::palette();
    for (const auto& [name, palette] : {std::pair{"light", testing::lightPalette()},
                                        std::pair{"dark", testing::darkPalette()}}) {
        // Set before the window is built, so the labels take their colours from this palette from
        // the start.
        QApplication::setPalette(palette);
        WindowFixture f;
        OpenWindow open(f.services());
        QTabWidget* tabs = open.tabs();
        const QColor page = ViewStyle::tabPage(*tabs);
        int labels = 0;
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(i);
            for (const QLabel* label : tabs->widget(i)->findChildren<QLabel*>()) {
                // Only the current page's labels count as visible to the tab widget, which is why
                // the loop makes each tab current first. Empty labels have nothing to read.
                if (!label->isVisibleTo(tabs) || label->text().isEmpty()) continue;
                ++labels;
                EXPECT_GE(ViewStyle::contrast(label->palette().color(QPalette::WindowText), page), 4.5)
                    << name << ": " << label->text().toStdString() << " on " << page.name().toStdString() << " ink "
                    << label->palette().color(QPalette::WindowText).name().toStdString() << " window "
                    << label->palette().color(QPalette::Window).name().toStdString();
            }
        }
        // Guards against a loop that found no labels, in which case the contrast checks above
        // would pass without having looked at anything.
        EXPECT_GT(labels, 10) << name;
    }
    QApplication::setPalette(original);
}

// The build time to the minute, in a locale whose short time has seconds too.
TEST(SettingsWindow, TheBuildTimeHasNoSeconds) {
    // A default-constructed QLocale is the default in force at this moment, kept here to be put
    // back.
    const QLocale previous;
    QLocale::setDefault(QLocale::c());
    QString built;
    {
        WindowFixture f;
        OpenWindow open(f.services());
        open.tabs()->setCurrentIndex(2);
        built = shownText(open.window, "Build date");
    }
    // Restored before the first check, and the text is kept outside the block for this, so the
    // checks run in the usual locale with the window already gone.
    QLocale::setDefault(previous);
    EXPECT_TRUE(built.startsWith("Built ")) << built.toStdString();
    EXPECT_TRUE(QRegularExpression("\\d\\d:\\d\\d").match(built).hasMatch()) << built.toStdString();
    // Matches a time such as 14:05:09 but not 14:05, which has one colon only.
    EXPECT_FALSE(QRegularExpression("\\d:\\d\\d:\\d\\d").match(built).hasMatch()) << built.toStdString();
}

TEST(SettingsWindow, ANewerReleaseShowsTheBannerAndTheDownloadButton) {
    WindowFixture f;
    // Scripted before the window opens, because the check the window makes by itself on opening is
    // the one meant to find this release.
    f.answerFeed({{"version", "2.1"}, {"url", "https://drive.example.org/mac/kestrum-2.1"}});
    OpenWindow open(f.services());
    ASSERT_TRUE(eventually([&] { return !shownText(open.window, "Update available").isEmpty(); }));
    EXPECT_EQ(shownText(open.window, "Update available"), "Kestrum Uploader 2.1 is available.");
    click(button(open.window, "Download"));
    EXPECT_EQ(f.workspace.opened, std::vector<std::string>{"https://drive.example.org/mac/kestrum-2.1"});

    open.tabs()->setCurrentIndex(2);
    EXPECT_EQ(shownText(open.window, "Update status"), "Version 2.1 is available.");
    // While an update is on offer its download button stands in place of the check button.
    EXPECT_EQ(button(open.window, "Check for Updates"), nullptr);
    click(button(open.window, "Download Update"));
    // Two openings in all: one from the banner's button on the first tab and one from the Help
    // tab's.
    EXPECT_EQ(f.workspace.opened.size(), 2u);
}

TEST(SettingsWindow, ACheckTheUserAsksForReportsItsOutcome) {
    WindowFixture f;
    OpenWindow open(f.services());
    open.tabs()->setCurrentIndex(2);
    // The version macro is a string literal that the compiler joins with its neighbours, so the
    // expected text follows the version the build sets.
    EXPECT_TRUE(shownText(open.window, "Version").startsWith("Version " KESTRUM_TEST_APP_VERSION " ("));
    ASSERT_TRUE(eventually([&] { return !shownText(open.window, "Update status").isEmpty(); }));
    EXPECT_EQ(shownText(open.window, "Update status"), "You're up to date (version 2.0).");

    // An answer without a download address counts as a failed check. It must not be read as up to
    // date, even though the version in it is lower than the running one.
    f.answerFeed({{"version", "1.0"}, {"nourl", true}});
    click(button(open.window, "Check for Updates"));
    ASSERT_TRUE(eventually([&] { return shownText(open.window, "Update status") == UpdateChecker::failedText; }));

    // The same version 2.0 as the running one, but with a build number that makes it newer, so the
    // comparison cannot stop at the version.
    f.answerFeed({{"version", "2.0"}, {"build", 6}, {"url", "https://drive.example.org/mac/"}});
    click(button(open.window, "Check for Updates"));
    ASSERT_TRUE(eventually([&] { return button(open.window, "Download Update") != nullptr; }));
    EXPECT_EQ(shownText(open.window, "Update status"), "Version 2.0 is available.");
    EXPECT_EQ(shownText(open.window, "Update available"), "Kestrum Uploader 2.0 is available.");
}

// Return on a button with the focus presses it, whatever the desktop's theme: the
// window has no default button that would take the key instead.
TEST(SettingsWindow, ReturnPressesTheFocusedButton) {
    WindowFixture f;
    f.signIn("Ada Lovelace", "ada@example.org");
    OpenWindow open(f.services());
    // Keyboard focus takes effect only in an active window, so the key presses wait for that.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&open.window));
    open.window.showTab(SettingsWindow::Tab::help);
    ASSERT_TRUE(eventually([&] { return !shownText(open.window, "Update status").isEmpty(); }));
    // Taken after the check made on opening has finished, so exactly one more request can be put
    // down to the key press.
    const auto checks = f.http->requestsTo("/mac/version.json").size();
    QPushButton* check = button(open.window, "Check for Updates");
    ASSERT_NE(check, nullptr);
    check->setFocus(Qt::TabFocusReason);
    QTest::keyClick(check, Qt::Key_Return);
    EXPECT_TRUE(eventually([&] { return f.http->requestsTo("/mac/version.json").size() == checks + 1; }));

    open.window.showTab(SettingsWindow::Tab::account);
    ASSERT_TRUE(eventually([&] { return button(open.window, "Sign Out") != nullptr; }));
    QPushButton* signOut = button(open.window, "Sign Out");
    signOut->setFocus(Qt::TabFocusReason);
    // The keypad's Enter is a different key code from Return and has to press the focused button
    // as well.
    QTest::keyClick(signOut, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_TRUE(eventually([&] { return field(open.window, "Email") != nullptr; })) << "signed out";
}

// Each tab's page as Tab goes round the window from the tab bar: every stop a
// control on the screen with a name, each Tab moving on; and a screen reader gets
// plain text from everything in the window.
TEST(SettingsWindow, TabStopsAreNamedControlsAndNothingReadOutIsMarkup) {
    struct Case {
        const char* page;
        SettingsWindow::Tab tab;
        bool signedIn;
    };
    const Case cases[] = {
        {"account, signed out", SettingsWindow::Tab::account, false},
        {"account, signed in", SettingsWindow::Tab::account, true},
        {"conversion", SettingsWindow::Tab::conversion, false},
        {"help", SettingsWindow::Tab::help, false},
    };
    // Each case has its own fixture and window, so the sign-in and focus left by one do not reach
    // the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        WindowFixture f;
        if (c.signedIn) f.signIn("Ada Lovelace", "ada@example.org");
        // Every row of both editors, with their notes.
        f.settings.setConversion({{ImageFormat::webp, QualityLevel::custom, 4096, 0.8},
                                  {VideoFormat::mp4H264, QualityLevel::custom, VideoResolution::uhd, 20},
                                  true});
        OpenWindow open(f.services());
        ASSERT_TRUE(QTest::qWaitForWindowActive(&open.window));
        if (c.signedIn) {
            // The signed-in page has to be up before the round starts; otherwise the stops would
            // be collected from another state of the tab.
            ASSERT_TRUE(eventually([&] { return button(open.window, "Sign Out") != nullptr; }));
        }
        open.window.showTab(c.tab);
        // Gives the round a known starting point, whatever had the focus when the window opened.
        open.tabs()->tabBar()->setFocus();
        const auto stops = testing::tabRound();
        // A single stop would mean that Tab never left the tab bar, and a round that short could
        // hide faults on the page.
        EXPECT_GT(stops.size(), 1u);
        EXPECT_TRUE(testing::tabRoundFaults(stops).empty()) << lines(testing::tabRoundFaults(stops));
        EXPECT_TRUE(testing::markupReadOut(open.window).empty()) << lines(testing::markupReadOut(open.window));
    }
}

// The Help tab's message boxes show the window's own symbols, drawn for the screen's
// pixel ratio, not the style's pictures, and buttons without pictures, as the
// window's are. CTest also runs this on a virtual display under GNOME's platform
// theme (which gives standard buttons pictures) at twice the scale.
TEST(SettingsWindow, TheHelpTabsMessagesShowTheWindowsSymbols) {
    struct Case {
        const char* message;
        Symbol symbol;
        // Opens the message in the way the user would. It gets the fixture too, because a case may
        // first have to make the workspace fail.
        std::function<void(const SettingsWindow&, WindowFixture&)> open;
    };
    const Case cases[] = {
        {"file manager setup", Symbol::help,
         [](const SettingsWindow& window, WindowFixture&) { click(button(window, "File Manager Setup\u2026")); }},
        {"a page that cannot open", Symbol::warning,
         [](const SettingsWindow& window, WindowFixture& f) {
             f.workspace.failure = WorkspaceError(WorkspaceErrorCode::cannotOpen, "Couldn't open the web browser.");
             click(link(window, "Contact Us"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        WindowFixture f;
        OpenWindow open(f.services());
        open.window.showTab(SettingsWindow::Tab::help);
        c.open(open.window, f);
        QMessageBox* box = messageBox();
        ASSERT_NE(box, nullptr);
        // The size comes from the style in use and not from a fixed number, so the test holds
        // under whichever platform theme runs it.
        const int side = box->style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, box);
        const qreal ratio = box->devicePixelRatioF();
        const QPixmap shown = box->iconPixmap();
        EXPECT_EQ(shown.devicePixelRatio(), ratio);
        // The width of a pixmap is in device pixels: a side of 48 at a ratio of 1.5 has to give
        // 72, and at 2 it has to give 96.
        EXPECT_EQ(shown.width(), qRound(side * ratio)) << "drawn for the screen's pixels";
        EXPECT_EQ(shown.height(), qRound(side * ratio)) << "drawn for the screen's pixels";
        const QImage expected = Icons::icon(c.symbol, box->palette()).pixmap(QSize(side, side), ratio).toImage();
        // Images of different formats can compare as unequal though they look the same, so the
        // shown one is first brought to the expected one's format.
        EXPECT_TRUE(shown.toImage().convertToFormat(expected.format()) == expected) << "another picture than the symbol";
        for (const QAbstractButton* each : box->buttons()) EXPECT_TRUE(each->icon().isNull()) << each->text().toStdString();
        // The next case looks up its box with messageBox() too, and must not find this one.
        closeMessageBoxes();
    }
}

}  // namespace
}  // namespace kestrum
