#include "app/folder_access_check.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/manual_executor.h"
#include "platform/files/pinned_file.h"
#include "platform/trash/freedesktop_trash.h"
#include "platform/trash/trash_error.h"
#include "queue/app_signal_listener.h"
#include "support/child_processes.h"
#include "support/logged_messages.h"
#include "support/private_bus.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"
#include "support/trash_fixture.h"
#include "support/wait_for_posts.h"

namespace kestrum {
namespace {

namespace fs = std::filesystem;
using testing::loggedMessagesStartingWith;
using testing::readFile;
using testing::TempDir;
using testing::TrashHome;
using testing::writeFile;
using Lines = std::vector<std::string>;

constexpr const char* probe = "KestrumUploader access check ABC123.txt";

std::set<std::string> entriesOf(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

Lines accessLog() { return loggedMessagesStartingWith("access check: "); }

void give(const fs::path& path, unsigned owner, mode_t mode) {
    ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

class FolderAccessCheckTest : public ::testing::Test {
protected:
    TempDir dir;
    fs::path home = dir / "home";
    TrashHome trash{home};
    fs::path desktop = home / "Desktop";
    fs::path documents = home / "Documents";
    fs::path downloads = home / "Downloads";

    // Desktop alone, with the user's Trash and a fixed probe name.
    FolderAccessCheck::Setup desktopOnly() const {
        FolderAccessCheck::Folder folder{"Desktop", desktop};
        return {{folder}, {folder}, TrashRoutes::forUser(), [] { return std::string("ABC123"); }};
    }

    void expectTrashEmpty() const {
        for (const char* part : {"files", "info"}) {
            const auto folder = trash.homeTrash() / part;
            if (fs::exists(folder)) {
                EXPECT_TRUE(fs::is_empty(folder)) << folder;
            }
        }
        EXPECT_TRUE(testing::trashList(dir.path()).empty());
    }
};

// A normal run lists the three folders, puts a probe in Desktop and Downloads
// (found through xdg-user-dirs) and takes it to the Trash, and leaves no trace:
// not in the folders, not in the Trash's files/ nor info/.
TEST_F(FolderAccessCheckTest, NormalRunLogsEachFolderAndLeavesNothingBehind) {
    const fs::path xdgDownloads = home / "Téléchargements";
    writeFile(home / ".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n");
    writeFile(desktop / "notes.txt", "mine");
    writeFile(desktop / "todo.txt", "mine too");
    fs::create_directories(documents);
    writeFile(xdgDownloads / "setup.iso", "big");
    writeFile(downloads / "not the downloads folder", "");

    FolderAccessCheck::run(FolderAccessCheck::Setup::forUser());

    EXPECT_EQ(accessLog(), (Lines{"access check: can read Desktop (2 items), writable=true",
                                  "access check: can read Documents (0 items), writable=true",
                                  "access check: can read Downloads (1 items), writable=true",
                                  "access check: Desktop (cloud=false): plain Trash move worked",
                                  "access check: Downloads (cloud=false): plain Trash move worked"}));
    EXPECT_EQ(entriesOf(desktop), (std::set<std::string>{"notes.txt", "todo.txt"}));
    EXPECT_EQ(entriesOf(xdgDownloads), std::set<std::string>{"setup.iso"});
    EXPECT_EQ(readFile(desktop / "notes.txt"), "mine");
    expectTrashEmpty();
}

// Two names that lead to one folder check it once, under the first name.
TEST_F(FolderAccessCheckTest, AFolderReachedByTwoNamesIsCheckedOnce) {
    writeFile(home / ".config/user-dirs.dirs",
              "XDG_DESKTOP_DIR=\"$HOME/Inbox\"\nXDG_DOWNLOAD_DIR=\"$HOME/Inbox/\"\n");
    fs::create_directories(home / "Inbox");
    fs::create_directories(documents);

    FolderAccessCheck::run(FolderAccessCheck::Setup::forUser());

    EXPECT_EQ(accessLog(), (Lines{"access check: can read Desktop (0 items), writable=true",
                                  "access check: can read Documents (0 items), writable=true",
                                  "access check: Downloads is the same folder as Desktop",
                                  "access check: Desktop (cloud=false): plain Trash move worked"}));
    EXPECT_TRUE(fs::is_empty(home / "Inbox"));
    expectTrashEmpty();
}

// Whatever stands at the probe's name is the user's: the probe is made only where
// nothing is, so neither a file nor a link's target is ever written or moved.
TEST_F(FolderAccessCheckTest, TheProbeNeverReplacesWhatIsAlreadyThere) {
    struct Case {
        const char* name;
        void (*make)(const fs::path& desktop, const fs::path& elsewhere);
    };
    const Case cases[] = {
        {"a file of the user's", [](const fs::path& at, const fs::path&) { writeFile(at / probe, "mine"); }},
        {"a link to a file elsewhere",
         [](const fs::path& at, const fs::path& elsewhere) { fs::create_symlink(elsewhere, at / probe); }},
        {"a dangling link",
         [](const fs::path& at, const fs::path& elsewhere) { fs::create_symlink(elsewhere / "none", at / probe); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(desktop);
        fs::create_directories(desktop);
        const auto elsewhere = dir / "elsewhere.txt";
        writeFile(elsewhere, "elsewhere");
        c.make(desktop, elsewhere);
        const auto before = loggedMessagesStartingWith("access check: ").size();

        FolderAccessCheck::run(desktopOnly());

        const auto lines = accessLog();
        EXPECT_EQ(Lines(lines.begin() + static_cast<long>(before), lines.end()),
                  (Lines{"access check: can read Desktop (1 items), writable=true",
                         "access check: can't create a file in Desktop: File exists"}));
        EXPECT_EQ(entriesOf(desktop), std::set<std::string>{probe});
        EXPECT_EQ(readFile(elsewhere), "elsewhere");
        if (!fs::is_symlink(desktop / probe)) {
            EXPECT_EQ(readFile(desktop / probe), "mine");
        }
        expectTrashEmpty();
    }
}

// A refused plain move is followed by the coordinated one; whichever way the
// probe went, it is gone afterwards, from the folder and from the Trash.
TEST_F(FolderAccessCheckTest, ARefusedPlainMoveIsRetriedAndNothingIsLeft) {
    struct Case {
        int refusals;
        Lines moves;
    };
    const std::string refused = std::string("TrashError cannotMove \u2190 POSIX 13 \u201C") + probe +
                                "\u201D couldn't be moved to the Trash: Permission denied.";
    const Case cases[] = {
        {1,
         {"access check: Desktop (cloud=false): plain Trash move failed: " + refused,
          "access check: Desktop: coordinated Trash move worked"}},
        {2,
         {"access check: Desktop (cloud=false): plain Trash move failed: " + refused,
          "access check: Desktop: coordinated Trash move failed too: " + refused}},
    };
    fs::create_directories(desktop);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusals);
        auto setup = desktopOnly();
        int refusals = c.refusals;
        const auto real = setup.trash.ownTrash;
        setup.trash.ownTrash = [&](const PinnedFile& file) {
            if (refusals-- > 0) throw TrashError::cannotMove(file.path(), EACCES);
            return real(file);
        };
        const auto before = accessLog().size();

        FolderAccessCheck::run(setup);

        const auto lines = accessLog();
        Lines expected{"access check: can read Desktop (0 items), writable=true"};
        expected.insert(expected.end(), c.moves.begin(), c.moves.end());
        EXPECT_EQ(Lines(lines.begin() + static_cast<long>(before), lines.end()), expected);
        EXPECT_TRUE(fs::is_empty(desktop));
        expectTrashEmpty();
    }
}

// The Trash already holds an item of the probe's name (an earlier run's, kept by
// the user): the probe goes in under a numbered name, and only the probe and its
// .trashinfo are removed afterwards.
TEST_F(FolderAccessCheckTest, OnlyTheProbesOwnTrashEntryIsRemoved) {
    fs::create_directories(desktop);
    writeFile(desktop / probe, "kept in the Trash");
    FreedesktopTrash::forUser().moveToTrash(PinnedFile::open(desktop / probe));
    const auto files = trash.homeTrash() / "files";
    const auto info = trash.homeTrash() / "info";
    ASSERT_EQ(entriesOf(files), std::set<std::string>{probe});

    FolderAccessCheck::run(desktopOnly());

    EXPECT_EQ(accessLog().back(), "access check: Desktop (cloud=false): plain Trash move worked");
    EXPECT_EQ(entriesOf(files), std::set<std::string>{probe});
    EXPECT_EQ(entriesOf(info), std::set<std::string>{std::string(probe) + ".trashinfo"});
    EXPECT_EQ(readFile(files / probe), "kept in the Trash");
    EXPECT_TRUE(fs::is_empty(desktop));
}

// A folder case of what an ordinary user meets.
struct FolderCase {
    const char* name;
    // Makes the Desktop folder (or not) in the ordinary user's home.
    std::function<void(const fs::path&)> make;
    Lines lines;  // its read line and its write line
};

// The folder's entries, also where its owner closed it to themselves.
std::set<std::string> entriesOfEvenClosed(const fs::path& folder) {
    const auto mode = fs::status(folder).permissions();
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::add);
    auto names = entriesOf(folder);
    fs::permissions(folder, mode);
    return names;
}

// The access check of Desktop alone, as the ordinary user runs it.
const testing::ChildBody desktopCheck("FolderAccessCheckPermissions.desktop", [](const nlohmann::json& given) {
    const fs::path desktop = given.at("desktop").get<std::string>();
    FolderAccessCheck::run({{{"Desktop", desktop}},
                            {{"Desktop", desktop}},
                            TrashRoutes::forUser(),
                            [] { return std::string("ABC123"); }});
});

// Runs the access check as the ordinary user: the case gives its two lines, and
// the folder ends as it began.
void checkAsOrdinaryUser(const FolderCase& c) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const auto home = dir / "home";
    fs::create_directories(home);
    testing::giveToOrdinaryUser(home, 0755);
    const auto desktop = home / "Desktop";
    c.make(desktop);
    const auto before = fs::exists(desktop) ? entriesOfEvenClosed(desktop) : std::set<std::string>{};
    const TrashHome trash(home);

    EXPECT_TRUE(testing::runAsOrdinaryUser(desktopCheck, {{"desktop", desktop}}));

    EXPECT_EQ(accessLog(), c.lines);
    if (fs::exists(desktop)) {
        EXPECT_EQ(entriesOfEvenClosed(desktop), before);
    }
    const auto trashFiles = trash.homeTrash() / "files";
    if (fs::exists(trashFiles)) {
        EXPECT_TRUE(fs::is_empty(trashFiles));
    }
}

TEST(FolderAccessCheckPermissions, EachFolderCaseGivesItsTwoLines) {
    const FolderCase cases[] = {
        {"missing",
         [](const fs::path&) {},
         {"access check: can't read Desktop: POSIX 2 No such file or directory",
          "access check: can't create a file in Desktop: No such file or directory"}},
        {"read-only, the user's own",
         [](const fs::path& at) {
             writeFile(at / "a.txt", "a");
             testing::giveToOrdinaryUser(at / "a.txt", 0644);
             testing::giveToOrdinaryUser(at, 0555);
         },
         {"access check: can read Desktop (1 items), writable=false",
          "access check: can't create a file in Desktop: Permission denied"}},
        {"closed, the user's own",
         [](const fs::path& at) {
             writeFile(at / "a.txt", "a");
             testing::giveToOrdinaryUser(at, 0);
         },
         {"access check: can't read Desktop: POSIX 13 Permission denied",
          "access check: can't create a file in Desktop: Permission denied"}},
        {"the user's own, writable",
         [](const fs::path& at) {
             fs::create_directories(at);
             testing::giveToOrdinaryUser(at, 0755);
         },
         {"access check: can read Desktop (0 items), writable=true",
          "access check: Desktop (cloud=false): plain Trash move worked"}},
    };
    for (const auto& c : cases) checkAsOrdinaryUser(c);
}

// Another user's folder: root's, met by nobody. A normal user can make no file
// that another user owns.
TEST(FolderAccessCheckPermissions, AnotherOwnersFolderGivesItsTwoLines) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can make a folder that another user owns";
    const FolderCase cases[] = {
        {"another owner's, open to read",
         [](const fs::path& at) {
             writeFile(at / "a.txt", "a");
             give(at, 0, 0755);
         },
         {"access check: can read Desktop (1 items), writable=false",
          "access check: can't create a file in Desktop: Permission denied"}},
        {"another owner's, closed",
         [](const fs::path& at) {
             writeFile(at / "a.txt", "a");
             give(at, 0, 0700);
         },
         {"access check: can't read Desktop: POSIX 13 Permission denied",
          "access check: can't create a file in Desktop: Permission denied"}},
    };
    for (const auto& c : cases) checkAsOrdinaryUser(c);
}

// One run at a time: a request during a run is dropped (and said so); the run's
// `done` comes on the main thread, and afterwards a new run may start.
TEST_F(FolderAccessCheckTest, ASecondRequestDuringARunIsDropped) {
    fs::create_directories(desktop);
    ManualExecutor main;
    FolderAccessCheck check(main, desktopOnly());
    int done = 0;
    int droppedDone = 0;

    ASSERT_TRUE(check.start([&] { ++done; }));
    EXPECT_TRUE(check.running());
    EXPECT_FALSE(check.start([&] { ++droppedDone; }));
    check.waitForWorker();
    EXPECT_TRUE(check.running());  // until the main thread hears of it
    main.drain();
    EXPECT_FALSE(check.running());
    EXPECT_EQ(done, 1);
    EXPECT_EQ(droppedDone, 0);
    // The dropped request's line and the run's lines come from two threads.
    auto lines = accessLog();
    const auto dropped =
        std::find(lines.begin(), lines.end(), "access check: already running; this request is ignored");
    ASSERT_NE(dropped, lines.end());
    lines.erase(dropped);
    EXPECT_EQ(lines, (Lines{"access check: can read Desktop (0 items), writable=true",
                            "access check: Desktop (cloud=false): plain Trash move worked"}));

    ASSERT_TRUE(check.start());
    check.waitForWorker();
    main.drain();
    EXPECT_EQ(accessLog().size(), 5u);
    EXPECT_TRUE(fs::is_empty(desktop));
}

// The check's signal from another program starts a run through the listener.
TEST_F(FolderAccessCheckTest, TheSignalStartsARun) {
    testing::PrivateBus bus;
    ASSERT_TRUE(bus.ready());
    fs::create_directories(desktop);
    ManualExecutor main;
    FolderAccessCheck check(main, desktopOnly());
    AppSignalListener listener(main, {check.signalHandler()});
    ASSERT_TRUE(listener.listening());

    ASSERT_EQ(testing::runTool({"gdbus", "emit", "--session", "--object-path", "/com/kestrums/uploader", "--signal",
                                "com.kestrums.uploader.Notify", "'com.kestrums.uploader.check-folder-access'"})
                  .status,
              0);
    ASSERT_TRUE(testing::waitForPosts(main, 1));
    main.drain();
    EXPECT_TRUE(check.running());
    check.waitForWorker();
    main.drain();
    EXPECT_FALSE(check.running());
    EXPECT_EQ(accessLog().back(), "access check: Desktop (cloud=false): plain Trash move worked");
}

}  // namespace
}  // namespace kestrum
