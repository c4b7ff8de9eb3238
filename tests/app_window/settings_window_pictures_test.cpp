// Pictures of the settings window's tabs in their main states, at 1x and 2x, in a
// light and a dark palette, written into the build folder's screenshots/ for
// review; and a check that nothing in them is drawn smaller than it needs.
#include <memory>

#include <gtest/gtest.h>

#include "app/settings_window.h"
#include "support/views/view_pictures.h"
#include "window_fixture.h"

namespace kestrum {
namespace {

using testing::eventually;
using testing::shownText;
using testing::WindowFixture;
using testing::writePictures;

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

// The window on a tab, once what it waits for has arrived.
void picture(const QString& name, WindowFixture& f, SettingsWindow::Tab tab,
             const std::function<bool(const SettingsWindow&)>& ready) {
    const auto clipped = writePictures(
        name,
        [&] {
            auto window = std::make_unique<SettingsWindow>(f.services());
            window->showTab(tab);
            window->show();
            EXPECT_TRUE(eventually([&] { return ready(*window); })) << name.toStdString();
            return window;
        },
        SettingsWindow::contentWidth + 32);
    EXPECT_TRUE(clipped.empty()) << joined(clipped);
}

bool checked(const SettingsWindow& window) { return !shownText(window, "Update status").isEmpty(); }

TEST(Screenshots, SettingsWindow) {
    {
        WindowFixture f;
        picture("settings-account-signed-out", f, SettingsWindow::Tab::account, [&](const SettingsWindow& window) {
            return !f.http->requests().empty() && !shownText(window, "Sign-in title").isEmpty();
        });
        picture("settings-conversion", f, SettingsWindow::Tab::conversion,
                [&](const SettingsWindow&) { return true; });
        // The tallest the tab gets: both editors on their custom rows, with notes.
        f.settings.setConversion({{ImageFormat::webp, QualityLevel::custom, 4096, 0.8},
                                  {VideoFormat::webmAV1, QualityLevel::custom, VideoResolution::uhd, 20},
                                  true});
        picture("settings-conversion-custom", f, SettingsWindow::Tab::conversion,
                [&](const SettingsWindow&) { return true; });
    }
    {
        WindowFixture f;
        f.signIn("Ada Lovelace", "ada@example.org");
        f.answerUsage(1'234'567'890, 10'737'418'240);
        picture("settings-account-signed-in", f, SettingsWindow::Tab::account, [](const SettingsWindow& window) {
            return shownText(window, "Server and storage").endsWith(" used");
        });
    }
    {
        WindowFixture f;
        f.signIn("Ada Lovelace", "ada@example.org");
        f.keyring->setLocked(true);
        picture("settings-account-keyring-locked", f, SettingsWindow::Tab::account,
                [](const SettingsWindow& window) { return !shownText(window, "Keyring notice").isEmpty(); });
    }
    {
        WindowFixture f;
        f.answerFeed({{"version", "2.1"}, {"url", "https://drive.example.org/mac/"}});
        picture("settings-help-update-available", f, SettingsWindow::Tab::help, checked);
    }
}

}  // namespace
}  // namespace kestrum
