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

TEST(ShareWorkDirectory, LivesInTheContainerPrivateAndLocked) {
    TempDir home;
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
    EXPECT_TRUE(testing::runInProcesses({[&] {
        if (FileLock::tryAcquire(work.path() / ShareWorkDirectory::lockName)) throw std::runtime_error("free");
    }}));

    work.remove();
    EXPECT_FALSE(fs::exists(work.path()));
    work.remove();  // a second time changes nothing
}

TEST(ShareWorkDirectory, OldFoldersOfOtherSharesAreRemoved) {
    TempDir root;
    const auto now = fs::file_time_type::clock::now();
    const auto folder = [&](const std::string& name, std::chrono::seconds age) {
        fs::create_directories(root / name);
        testing::writeFile(root / name / "copy.jpg", "x");
        fs::last_write_time(root / name, now - age);
        return root / name;
    };
    const auto old = folder("KestrumShare-OLD", 3601s);
    const auto young = folder("KestrumShare-YOUNG", 3590s);
    const auto current = folder("KestrumShare-CURRENT", 5h);
    const auto other = folder("Other-OLD", 5h);
    testing::writeFile(root / "KestrumShare-FILE", "x");
    fs::last_write_time(root / "KestrumShare-FILE", now - 2h);
    const auto live = folder("KestrumShare-LIVE", 5h);
    const FileLock held = FileLock::acquire(live / ShareWorkDirectory::lockName);
    fs::last_write_time(live, now - 5h);

    // The clean-up runs in another process, as another share would.
    ASSERT_TRUE(testing::runInProcesses({[&] { ShareWorkDirectory::removeStale(root.path(), current, now); }}));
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
    ShareWorkDirectory::removeStale(root.path(), root / "KestrumShare-CURRENT",
                                    fs::file_time_type::clock::now() + 2h);
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "KestrumShare-LINK")));
    EXPECT_TRUE(fs::exists(elsewhere / "keep.jpg"));
}

}  // namespace
}  // namespace kestrum
