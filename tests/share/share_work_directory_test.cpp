/*
 * Checks the life of a share's work folder and the clean-up of those that earlier shares left. A
 * folder has its path from construction on, but is on disk and locked only after create(). The
 * clean-up goes by name prefix, age and lock, and passes over the folder named as current. Child
 * processes play the other shares; their bodies stand at namespace scope and receive paths and
 * times as JSON.
 */
#include "share/share_work_directory.h"

#include <gtest/gtest.h>

#include "platform/files/file_lock.h"
#include "support/child_processes.h"
#include "support/temp_dir.h"

namespace kestrum {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

// Another share: tries the lock of a work folder, and fails when it is free.
const testing::ChildBody lockHeldElsewhere("ShareWorkDirectory.lockHeldElsewhere", [](const nlohmann::json& given) {
    const fs::path folder = given.at("folder").get<std::string>();
    testing::check(!FileLock::tryAcquire(folder / ShareWorkDirectory::lockName), "free");
});

// Another share: removes what earlier shares left, as of `now`.
const testing::ChildBody staleRemoval("ShareWorkDirectory.staleRemoval", [](const nlohmann::json& given) {
    // The time travels as the clock's raw tick count, which parent and child read alike as they
    // run the same build.
    const fs::file_time_type now{fs::file_time_type::duration(given.at("now").get<fs::file_time_type::rep>())};
    ShareWorkDirectory::removeStale(given.at("root").get<std::string>(), given.at("current").get<std::string>(), now);
});

TEST(ShareWorkDirectory, LivesInTheContainerPrivateAndLocked) {
    TempDir home;
    // Set before the root is asked for, since the root is derived from this variable; it also
    // keeps the test out of the user's real data.
    testing::ScopedEnv data("XDG_DATA_HOME", (home / "data").string());
    const fs::path root = ShareWorkDirectory::defaultRoot();
    EXPECT_EQ(root, home / "data/kestrum-uploader/Library/Caches/Shares");

    ShareWorkDirectory work(root);
    EXPECT_EQ(work.path().parent_path(), root);
    EXPECT_TRUE(work.path().filename().string().starts_with("KestrumShare-"));
    EXPECT_EQ(work.path().filename().string().size(), std::string("KestrumShare-").size() + 36);
    EXPECT_FALSE(fs::exists(work.path()));  // nothing on disk before create()

    work.create();
    EXPECT_EQ(fs::status(work.path()).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(root).permissions(), fs::perms::owner_all);
    // Another process finds the lock held.
    EXPECT_TRUE(testing::runInProcesses({{lockHeldElsewhere, {{"folder", work.path()}}}}));

    work.remove();
    EXPECT_FALSE(fs::exists(work.path()));
    work.remove();  // a second time changes nothing
}

TEST(ShareWorkDirectory, OldFoldersOfOtherSharesAreRemoved) {
    TempDir root;
    // Taken once and handed to the child, so the ages below are exact however long the test takes.
    const auto now = fs::file_time_type::clock::now();
    const auto folder = [&](const std::string& name, std::chrono::seconds age) {
        fs::create_directories(root / name);
        testing::writeFile(root / name / "copy.jpg", "x");
        // Comes last, because writing copy.jpg into the folder renews the folder's modification
        // time.
        fs::last_write_time(root / name, now - age);
        return root / name;
    };
    // The two ages lie close around one hour: 3601 s is over it and goes, 3590 s is under it and
    // stays.
    const auto old = folder("KestrumShare-OLD", 3601s);
    const auto young = folder("KestrumShare-YOUNG", 3590s);
    // Old enough to go, and spared only because it is passed as the current one; the next folder
    // is spared for its different prefix.
    const auto current = folder("KestrumShare-CURRENT", 5h);
    const auto other = folder("Other-OLD", 5h);
    testing::writeFile(root / "KestrumShare-FILE", "x");
    fs::last_write_time(root / "KestrumShare-FILE", now - 2h);
    const auto live = folder("KestrumShare-LIVE", 5h);
    // Must stay alive until the child has finished. Creating the lock file makes the folder look
    // new, so its age is set again afterwards; otherwise its youth would save it and not the lock.
    const FileLock held = FileLock::acquire(live / ShareWorkDirectory::lockName);
    fs::last_write_time(live, now - 5h);

    // The clean-up runs in another process, as another share would.
    ASSERT_TRUE(testing::runInProcesses({{staleRemoval,
                                          {{"root", root.path()},
                                           {"current", current},
                                           {"now", now.time_since_epoch().count()}}}}));
    EXPECT_FALSE(fs::exists(old));
    EXPECT_FALSE(fs::exists(root / "KestrumShare-FILE"));
    EXPECT_TRUE(fs::exists(young / "copy.jpg"));
    EXPECT_TRUE(fs::exists(current / "copy.jpg"));
    EXPECT_TRUE(fs::exists(other / "copy.jpg"));
    EXPECT_TRUE(fs::exists(live / "copy.jpg"));  // its share still runs
}

TEST(ShareWorkDirectory, CleanUpNeverFollowsALink) {
    TempDir root;
    TempDir elsewhere;
    testing::writeFile(elsewhere / "keep.jpg", "x");
    fs::create_directory_symlink(elsewhere.path(), root / "KestrumShare-LINK");
    // The clock is moved forward instead of the link's time back: last_write_time follows links
    // and would change the target.
    ShareWorkDirectory::removeStale(root.path(), root / "KestrumShare-CURRENT",
                                    fs::file_time_type::clock::now() + 2h);
    // Asks about the link itself; a plain exists() would look at the folder it points to.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "KestrumShare-LINK")));
    EXPECT_TRUE(fs::exists(elsewhere / "keep.jpg"));
}

}  // namespace
}  // namespace kestrum
