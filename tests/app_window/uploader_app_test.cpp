#include "app/uploader_app.h"

#include <QPointer>

#include <gtest/gtest.h>

#include "app/settings_window.h"
#include "window_fixture.h"

namespace kestrum {
namespace {

using testing::eventually;
using testing::WindowFixture;

struct AppFixture : WindowFixture {
    UploaderApp app{services()};
    int quits = 0;
    int refreshes = 0;
    int checks = 0;

    AppFixture() {
        app.quit = [this] { ++quits; };
        app.refreshQueue = [this] { ++refreshes; };
        app.checkFolderAccess = [this] { ++checks; };
    }
};

TEST(UploaderApp, AForegroundLaunchShowsTheSettingsWindow) {
    AppFixture f;
    f.app.start(LaunchArguments::parse({"kestrum-uploader"}));
    ASSERT_NE(f.app.window(), nullptr);
    EXPECT_TRUE(f.app.window()->isVisible());
    EXPECT_EQ(f.app.activationPolicy(), UploaderApp::ActivationPolicy::regular);
    EXPECT_EQ(f.quits, 0);
}

TEST(UploaderApp, ABackgroundLaunchShowsNothingAndHasNothingToDoYet) {
    AppFixture f;
    f.app.start(LaunchArguments::parse({"kestrum-uploader", "--background"}));
    EXPECT_EQ(f.app.window(), nullptr);
    EXPECT_TRUE(eventually([&] { return f.quits == 1; }));
}

// What a later launch hands over: a reopen shows the one window (the same one when
// it is open), a background launch refreshes the queue and shows nothing.
TEST(UploaderApp, LaterLaunchesReopenOrRefresh) {
    AppFixture f;
    f.app.handleLaunch({"kestrum-uploader", "--background"});
    EXPECT_EQ(f.refreshes, 1);
    EXPECT_EQ(f.app.window(), nullptr);
    f.app.handleLaunch({"kestrum-uploader", "--check-folder-access"});
    EXPECT_EQ(f.checks, 1);
    EXPECT_EQ(f.app.window(), nullptr);

    f.app.handleLaunch({"kestrum-uploader"});
    QPointer<SettingsWindow> first = f.app.window();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    f.app.handleLaunch({"/usr/bin/kestrum-uploader"});
    EXPECT_EQ(f.app.window(), first) << "one settings window";
    EXPECT_EQ(f.refreshes, 1);

    // Closing releases the window and its models; the next reopen makes new ones.
    first->close();
    EXPECT_TRUE(eventually([&] { return first.isNull(); }));
    EXPECT_EQ(f.quits, 1) << "closed with nothing to upload";
    f.app.handleLaunch({"kestrum-uploader"});
    EXPECT_NE(f.app.window(), nullptr);
}

TEST(UploaderApp, ClosingTheLastWindowQuitsOnlyWhenIdle) {
    AppFixture f;
    bool idle = false;
    f.app.isIdle = [&] { return idle; };
    f.app.showWindow();
    f.app.window()->close();
    ASSERT_TRUE(eventually([&] { return f.app.window() == nullptr; }));
    EXPECT_EQ(f.quits, 0) << "an upload goes on in the tray";

    idle = true;
    f.app.showWindow();
    f.app.window()->close();
    ASSERT_TRUE(eventually([&] { return f.app.window() == nullptr; }));
    EXPECT_EQ(f.quits, 1);
}

TEST(UploaderApp, AnAccessoryApplicationShowsNoWindow) {
    AppFixture f;
    f.app.isIdle = [] { return false; };
    f.app.showWindow();
    QPointer<SettingsWindow> window = f.app.window();
    f.app.setActivationPolicy(UploaderApp::ActivationPolicy::accessory);
    EXPECT_TRUE(eventually([&] { return window.isNull(); }));
    f.app.showWindow();
    EXPECT_EQ(f.app.activationPolicy(), UploaderApp::ActivationPolicy::regular);
    EXPECT_TRUE(f.app.window()->isVisible());
}

}  // namespace
}  // namespace kestrum
