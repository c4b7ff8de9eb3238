/*
 * Checks what the help actions hand to the desktop, with a fake workspace that records each opened
 * address or folder. Site links are the service's address plus a fixed path, and the Pictures
 * folder is looked up anew at each call. A workspace failure is passed on to the caller.
 */
#include "app/help_actions.h"

#include <gtest/gtest.h>

#include "support/fake_workspace.h"
#include "support/temp_dir.h"

namespace kestrum {
namespace {

using testing::FakeWorkspace;
using testing::ScopedEnv;
using testing::TempDir;
using testing::writeFile;

TEST(HelpActions, LinksOpenTheSitesPages) {
    FakeWorkspace workspace;
    HelpActions actions(workspace, ServiceSite{"https://drive.example.org"});
    actions.openSite();
    actions.openPrivacyPolicy();
    actions.openContact();
    EXPECT_EQ(workspace.opened,
              (std::vector<std::string>{"https://drive.example.org", "https://drive.example.org/pages/privacy-policy",
                                        "https://drive.example.org/contact"}));
    // The local service of the tests and the demo is on this computer.
    HelpActions local(workspace, ServiceSite{"http://127.0.0.1:8421"});
    local.openContact();
    EXPECT_EQ(workspace.opened.back(), "http://127.0.0.1:8421/contact");
}

// The Pictures folder as xdg-user-dirs records it; without one nothing opens.
TEST(HelpActions, OpensThePicturesFolderWhenThereIsOne) {
    TempDir home;
    // Both variables point into the temporary home, so the lookup cannot pick up the settings of
    // whoever runs the tests.
    ScopedEnv homeEnv("HOME", home.path().string());
    ScopedEnv config("XDG_CONFIG_HOME", (home / ".config").string());
    FakeWorkspace workspace;
    HelpActions actions(workspace, ServiceSite{"https://drive.example.org"});

    actions.openPicturesFolder();  // no user-dirs.dirs
    // $HOME inside the entry stands for the temporary home, so the recorded folder is home/Bilder.
    writeFile(home / ".config/user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
    actions.openPicturesFolder();  // recorded, but not made yet
    EXPECT_TRUE(workspace.opened.empty());

    std::filesystem::create_directories(home / "Bilder");
    actions.openPicturesFolder();
    EXPECT_EQ(workspace.opened, std::vector<std::string>{(home / "Bilder").string()});

    // The folder exists by now, so the error can come only from the workspace.
    workspace.failure = WorkspaceError(WorkspaceErrorCode::cannotOpen, "Couldn't open the file manager: gone.");
    EXPECT_THROW(actions.openPicturesFolder(), WorkspaceError);
}

}  // namespace
}  // namespace kestrum
