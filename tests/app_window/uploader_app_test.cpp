/*
 * Drives an UploaderApp, built on fake services, through opening, reusing and closing its settings
 * window, changing its activation policy and running a timer. The hooks set by AppFixture only
 * count, so a quit or a close can be read as a number. Windows go away and timers fire through the
 * Qt event loop, so those results are awaited with eventually() and not read right after the call.
 */
#include "app/uploader_app.h"

#include <QPointer>
#include <QTabWidget>

#include <gtest/gtest.h>

#include "app/settings_window.h"
#include "ui/styled_label.h"
#include "window_fixture.h"

namespace kestrum {
namespace {

using testing::eventually;
using testing::WindowFixture;

// The base is built before app, so services() can already draw on its settings, executor and
// workspace, and app is destroyed before them.
struct AppFixture : WindowFixture {
    UploaderApp app{services()};
    int quits = 0;
    int closed = 0;

    AppFixture() {
        app.quitLoop = [this] { ++quits; };
        app.onWindowClosed = [this] { ++closed; };
    }
};

// One settings window at most: shown again while open, made anew after a close,
// which tells the launch rules once.
TEST(UploaderApp, OneSettingsWindowAtATime) {
    AppFixture f;
    EXPECT_FALSE(f.app.hasVisibleMainWindow());
    f.app.showMainWindow();
    // A QPointer turns null once the window is destroyed, which tells deletion apart from mere
    // hiding.
    QPointer<SettingsWindow> first = f.app.window();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(f.app.hasVisibleMainWindow());
    f.app.showMainWindow();
    EXPECT_EQ(f.app.window(), first);

    f.app.closeMainWindows();
    EXPECT_TRUE(eventually([&] { return first.isNull(); }));
    EXPECT_FALSE(f.app.hasVisibleMainWindow());
    EXPECT_EQ(f.closed, 1);
    EXPECT_EQ(f.quits, 0) << "quitting is the launch rules' decision";
    f.app.showMainWindow();
    // The old window is gone by now, so a non-null window() means that a new one was made.
    EXPECT_NE(f.app.window(), nullptr);
}

TEST(UploaderApp, AnAccessoryApplicationShowsNoWindow) {
    AppFixture f;
    f.app.showWindow();
    QPointer<SettingsWindow> window = f.app.window();
    f.app.setActivationPolicy(UploaderApp::ActivationPolicy::accessory);
    EXPECT_TRUE(eventually([&] { return window.isNull(); }));
    f.app.showWindow();
    EXPECT_EQ(f.app.activationPolicy(), UploaderApp::ActivationPolicy::regular);
    EXPECT_TRUE(f.app.window()->isVisible());
}

// Without a tray the uploads show in the settings window, on a last tab. A new
// window opens on Account, unless the uploads want the user.
TEST(UploaderApp, WithoutATrayTheWindowHasAnUploadsTab) {
    for (const bool wantsUser : {false, true}) {
        AppFixture f;
        // Set before showWindow(), which builds the tabs read below. The text "Panel" is the
        // description by which shownText() finds the label.
        f.app.makeUploadsPanel = [wantsUser] {
            auto* panel = new StyledLabel(TextStyle::body, TextColor::primary, QStringLiteral("Panel"), nullptr);
            panel->setText(QStringLiteral("No uploads right now."));
            return UploaderApp::UploadsPage{panel, wantsUser};
        };
        f.app.showWindow();
        auto* tabs = f.app.window()->findChild<QTabWidget*>();
        ASSERT_NE(tabs, nullptr);
        ASSERT_EQ(tabs->count(), 4);
        EXPECT_EQ(tabs->tabText(0), "Account");
        EXPECT_EQ(tabs->tabText(3), "Uploads");
        EXPECT_EQ(tabs->tabText(tabs->currentIndex()), wantsUser ? "Uploads" : "Account");
        // shownText() skips labels that are not visible, so the tab must be in front first; in the
        // pass without wantsUser it is still Account.
        tabs->setCurrentIndex(3);
        EXPECT_EQ(testing::shownText(*f.app.window(), "Panel"), "No uploads right now.");
        f.app.window()->showTab(SettingsWindow::Tab::help);
        EXPECT_EQ(tabs->tabText(tabs->currentIndex()), "Help");
        f.app.closeMainWindows();
    }
}

TEST(UploaderApp, TimersRunOnTheEventLoop) {
    AppFixture f;
    int ran = 0;
    f.app.after(std::chrono::milliseconds(20), [&] { ++ran; });
    // Still 0, because after() only schedules and no event loop has run since.
    EXPECT_EQ(ran, 0);
    EXPECT_TRUE(eventually([&] { return ran == 1; }));
}

}  // namespace
}  // namespace kestrum
