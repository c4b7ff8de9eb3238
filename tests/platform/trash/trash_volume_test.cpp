/*
 * Runs FreedesktopTrash against real tmpfs mounts and a folder the user may not write to, to see
 * where a trashed file ends up and what remains when a move fails. The fixture gives a test a home
 * Trash on one file system and a volume on another, so a move either stays inside the volume's own
 * Trash or crosses over by copying. Files are pinned with PinnedFile::open, moved by one of two
 * routes, then listed or restored through the trash helpers to check that the written records can
 * be read back. The permission test runs its checks in a child process as an ordinary user.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/files/file_access_facts.h"
#include "platform/files/pinned_file.h"
#include "platform/trash/desktop_trash.h"
#include "platform/trash/freedesktop_trash.h"
#include "platform/trash/trash_error.h"
#include "platform/trash/trash_folder.h"
#include "support/child_processes.h"
#include "support/private_mount.h"
#include "support/temp_dir.h"
#include "support/trash_fixture.h"

namespace kestrum {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;
using testing::TrashHome;
using testing::writeFile;

// A file system of its own for the test: a tmpfs that only this test process sees.
class TrashOnAnotherVolume : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse: the home folder and the mount
    // point lie inside dir, so dir must come first and go last.
    TempDir dir;
    TrashHome home{dir / "home"};
    testing::PrivateTmpfs mount{dir / "volume"};
    // A reference into mount, so it must stay declared below it.
    const fs::path& volume = mount.folder();

    // Skipping here keeps the test body from running at all, so the tests need no check of their
    // own for the fixture's mount.
    void SetUp() override {
        if (mount.unavailable()) GTEST_SKIP() << *mount.unavailable();
    }

    // The per-user Trash at the volume's top: user id 1000 gives ".Trash-1000".
    fs::path userTrash() const { return volume / (".Trash-" + std::to_string(::getuid())); }
};

TEST_F(TrashOnAnotherVolume, GoesToTheVolumesOwnTrashThatTrashCliFinds) {
    // The top comes back without the trailing dot, equal to the plain volume path.
    EXPECT_EQ(FreedesktopTrash::mountTop(volume / "."), volume);
    struct Case {
        const char* setup;
        fs::path expectedTrash;
    };
    const auto shared = volume / ".Trash";
    // Only a real .Trash folder with the sticky bit is used, through a subfolder named after the
    // user id; the other three cases fall back to the per-user folder.
    const Case cases[] = {
        {"no .Trash", userTrash()},
        {".Trash without the sticky bit", userTrash()},
        {".Trash as a link to a sticky folder", userTrash()},
        {".Trash with the sticky bit", shared / std::to_string(::getuid())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setup);
        // Clears what the previous case left, so an older Trash cannot decide this one. When
        // shared is a link, remove_all takes away the link and not the folder it points to.
        fs::remove_all(shared);
        fs::remove_all(userTrash());
        const std::string setup = c.setup;
        if (setup == ".Trash without the sticky bit") {
            fs::create_directory(shared);
            // fs::perms::all is 0777, which leaves out the sticky bit (01000), so the folder is
            // writable by everyone yet must be passed over.
            fs::permissions(shared, fs::perms::all);
        } else if (setup == ".Trash as a link to a sticky folder") {
            // The link's target does carry the sticky bit, so being a link is the one reason left
            // to refuse it.
            fs::create_directory(volume / "sticky");
            ::chmod((volume / "sticky").c_str(), 01777);
            // The relative target is resolved from the folder holding the link, so it means
            // "sticky" at the volume's top.
            fs::create_directory_symlink("sticky", shared);
        } else if (setup == ".Trash with the sticky bit") {
            fs::create_directory(shared);
            ::chmod(shared.c_str(), 01777);
        }

        // The space in the name makes the record's escaping visible: it must be written as %20 in
        // the Path line.
        const auto original = volume / "camera" / "IMG 0042.jpg";
        // The content names the case, so a restored file cannot be mistaken for one from an
        // earlier round.
        writeFile(original, std::string("photo on the volume: ") + c.setup);
        const auto placed = FreedesktopTrash(home.homeTrash()).moveToTrash(PinnedFile::open(original));
        EXPECT_EQ(placed, c.expectedTrash / "files" / "IMG 0042.jpg");
        EXPECT_FALSE(fs::exists(original));
        // Paths in a volume's Trash are relative to the volume's top.
        EXPECT_NE(readFile(c.expectedTrash / "info" / "IMG 0042.jpg.trashinfo").find("\nPath=camera/IMG%200042.jpg\n"),
                  std::string::npos);
        struct stat info {};
        ASSERT_EQ(::stat(c.expectedTrash.c_str(), &info), 0);
        // The mask drops the file type and the special bits; what remains must give access to the
        // owner alone.
        EXPECT_EQ(info.st_mode & 0777, 0700u);

        const auto listing = testing::trashList(dir.path());
        EXPECT_TRUE(std::any_of(listing.begin(), listing.end(),
                                [&](const auto& item) { return item.originalPath == original.string(); }));
        ASSERT_TRUE(testing::trashRestore(original));
        EXPECT_EQ(readFile(original), std::string("photo on the volume: ") + c.setup);
        fs::remove(original);
        fs::remove_all(volume / "sticky");
    }
    // No case may have gone through the home Trash, which would have left the volume.
    EXPECT_FALSE(fs::exists(home.homeTrash() / "files" / "IMG 0042.jpg"));
}

// Another volume's Trash (a USB disk's) holds what its owner threw away there:
// trash-cli lists it with everything else, and a test looks only at what was
// trashed from its own folder.
TEST_F(TrashOnAnotherVolume, ATestsListingLeavesOutWhatOtherVolumesTrashesHold) {
    // A folder outside dir, so the disk's files do not count as trashed from the test's own
    // folder.
    TempDir elsewhere;
    testing::PrivateTmpfs disk(elsewhere / "disk");
    if (disk.unavailable()) GTEST_SKIP() << *disk.unavailable();
    const auto diskTrash = disk.folder() / (".Trash-" + std::to_string(::getuid()));
    // An entry written by hand, with the same name and relative path as the test's own file. Only
    // the top of the volume tells the two apart.
    writeFile(diskTrash / "files" / "IMG 0042.jpg", "the disk's");
    writeFile(diskTrash / "info" / "IMG 0042.jpg.trashinfo",
              "[Trash Info]\nPath=camera/IMG%200042.jpg\nDeletionDate=2024-05-01T10:00:00\n");
    const auto original = volume / "camera" / "IMG 0042.jpg";
    writeFile(original, "the test's");
    FreedesktopTrash(home.homeTrash()).moveToTrash(PinnedFile::open(original));

    const auto listing = testing::trashList(dir.path());
    ASSERT_EQ(listing.size(), 1u);
    EXPECT_EQ(listing[0].originalPath, original.string());
    // The counterpart to the check above: the disk's entry can be listed when asked for, so its
    // absence there comes from the filter and not from a Trash that was never read.
    const auto disksListing = testing::trashList(disk.folder());
    ASSERT_EQ(disksListing.size(), 1u) << "trash-cli does not read the other volume's Trash";
    EXPECT_EQ(disksListing[0].originalPath, (disk.folder() / "camera" / "IMG 0042.jpg").string());
}

// Where the volume has no Trash that can be used, and on the plain route to the
// home Trash, the file is copied to the home Trash and only then removed.
TEST_F(TrashOnAnotherVolume, WithoutAUsableVolumeTrashItIsCopiedHomeThenRemoved) {
    // A regular file at this path keeps the folder from being created, and there is no .Trash
    // either, so the volume offers nowhere to put the file.
    writeFile(userTrash(), "a file where the Trash folder would be");
    const auto trash = FreedesktopTrash(home.homeTrash());
    const std::string content(300'000, 'x');
    int number = 0;
    for (const bool ownRoute : {true, false}) {
        SCOPED_TRACE(ownRoute ? "own route" : "home folder route");
        // The rounds use clip1.mov and clip2.mov, so the second cannot collide with the first in
        // the home Trash.
        const auto original = volume / ("clip" + std::to_string(++number) + ".mov");
        writeFile(original, content);
        ::chmod(original.c_str(), 0640);
        // Thirty hours back, so a copy that merely got the current time would not pass as having
        // kept the original's.
        const auto modified = fs::last_write_time(original) - std::chrono::hours(30);
        fs::last_write_time(original, modified);

        const auto file = PinnedFile::open(original);
        const auto placed = ownRoute ? trash.moveToTrash(file) : trash.moveIntoHomeTrash(file);
        EXPECT_EQ(placed, home.homeTrash() / "files" / original.filename());
        EXPECT_FALSE(fs::exists(original));
        EXPECT_EQ(readFile(placed), content);
        EXPECT_EQ(fs::last_write_time(placed), modified);
        EXPECT_EQ(fs::status(placed).permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                         fs::perms::group_read);
        ASSERT_TRUE(testing::trashRestore(original));
        EXPECT_EQ(readFile(original), content);
    }
    // The blocking file must survive: a failed attempt on the volume may not replace it.
    EXPECT_EQ(readFile(userTrash()), "a file where the Trash folder would be");
    EXPECT_FALSE(fs::exists(volume / ".Trash"));
}

// The longest name goes into the volume's Trash, and by the plain route into the
// home Trash across the file systems, under a shortened name; restored whole.
TEST_F(TrashOnAnotherVolume, LongestNamesGoInShortenedAndComeBackWhole) {
    // 251 + 4 = 255 bytes, the longest file name Linux allows.
    const std::string name = std::string(251, 'v') + ".jpg";
    // The record's name adds the ten characters of ".trashinfo", so the entry may have at most
    // 245: 241 + 4, with the extension kept.
    const std::string entry = std::string(241, 'v') + ".jpg";
    const FreedesktopTrash trash(home.homeTrash());
    for (const bool ownRoute : {true, false}) {
        SCOPED_TRACE(ownRoute ? "own route" : "home folder route");
        // Both rounds use the same name, so separate folders keep the originals apart, and the
        // content, "own" or "plain", shows which one came back.
        const auto original = volume / (ownRoute ? "own" : "plain") / name;
        writeFile(original, original.parent_path().filename().string());
        const auto file = PinnedFile::open(original);
        EXPECT_NO_THROW(ownRoute ? trash.moveToTrash(file) : trash.moveIntoHomeTrash(file));
        EXPECT_TRUE(fs::exists((ownRoute ? userTrash() : home.homeTrash()) / "files" / entry));

        const auto listing = testing::trashList(dir.path());
        EXPECT_TRUE(std::any_of(listing.begin(), listing.end(),
                                [&](const auto& item) { return item.originalPath == original.string(); }));
        EXPECT_TRUE(testing::trashRestore(original));
        EXPECT_EQ(readFile(original), original.parent_path().filename().string());
    }
}

TEST_F(TrashOnAnotherVolume, ACopyThatCannotBeCompletedLeavesTheOriginalAndNoEntry) {
    writeFile(userTrash(), "not a folder");
    // A home Trash on a full file system whose free space is misreported as
    // plenty: the copy begins, and fails part way.
    const testing::PrivateTmpfs smallMount(dir / "small", "size=64k");
    // Asserts where other tests skip: SetUp has already shown that such mounts work here. The
    // message is evaluated only on failure, when there is a reason to dereference.
    ASSERT_FALSE(smallMount.unavailable()) << *smallMount.unavailable();
    const auto& small = smallMount.folder();
    const auto original = volume / "big.bin";
    // 512 KiB cannot fit in the 64 KiB mount, so the copy has to run out of space.
    writeFile(original, std::string(512 * 1024, 'b'));
    try {
        // The injected figure is 2^40 bytes (1 TiB), which gets the move past the free-space check
        // and into the real ENOSPC.
        FreedesktopTrash(small / "Trash", [](const TrashFolder&) { return std::optional<std::uint64_t>(1ull << 40); })
            .moveToTrash(PinnedFile::open(original));
        ADD_FAILURE() << "expected a full disk";
    } catch (const TrashError& error) {
        EXPECT_EQ(error.code(), TrashErrorCode::cannotMove);
        EXPECT_EQ(error.osError(), ENOSPC);
    }
    EXPECT_EQ(fs::file_size(original), 512u * 1024);
    // Neither the partial copy nor its record may stay behind, or the Trash would show a file that
    // was never moved.
    EXPECT_TRUE(fs::is_empty(small / "Trash" / "files"));
    EXPECT_TRUE(fs::is_empty(small / "Trash" / "info"));
}

// A home Trash on a small disk: the file from a volume without a Trash of its own
// is not copied there by either route, and nothing is left of the attempt.
TEST_F(TrashOnAnotherVolume, NoCopyIntoAHomeTrashWithoutRoom) {
    writeFile(userTrash(), "not a folder");
    const testing::PrivateTmpfs smallMount(dir / "small", "size=8m");
    ASSERT_FALSE(smallMount.unavailable()) << *smallMount.unavailable();
    const auto& small = smallMount.folder();
    const auto original = volume / "clip.mov";
    // 64 KiB in an 8 MiB file system, so the refusal comes from the room kept in reserve and not
    // from the file's size alone.
    writeFile(original, std::string(64 * 1024, 'c'));  // fits, but not with the margin
    const FreedesktopTrash trash(small / "Trash");
    for (const bool ownRoute : {true, false}) {
        SCOPED_TRACE(ownRoute ? "own route" : "home folder route");
        try {
            const auto file = PinnedFile::open(original);
            ownRoute ? trash.moveToTrash(file) : trash.moveIntoHomeTrash(file);
            ADD_FAILURE() << "expected noSpace";
        } catch (const TrashError& error) {
            EXPECT_EQ(error.code(), TrashErrorCode::noSpace);
        }
        EXPECT_TRUE(fs::is_empty(small / "Trash" / "files"));
        EXPECT_TRUE(fs::is_empty(small / "Trash" / "info"));
        EXPECT_EQ(fs::file_size(original), 64u * 1024);
    }
}

// As an ordinary user in a folder they own but may not change, every route is
// refused with a permission error and the file stays.
const testing::ChildBody trashReadOnlyFolder("TrashPermission.readOnlyFolder", [](const nlohmann::json& given) {
    using testing::check;
    const fs::path original = given.at("original").get<std::string>();
    TrashHome trashHome(given.at("home").get<std::string>());
    const FreedesktopTrash trash(trashHome.homeTrash());
    // Returns the system error of the refusal, or 0 when the move went through, so an unexpected
    // success fails the EACCES comparison too.
    const auto refusedWith = [&](const std::function<void()>& move) {
        try {
            move();
        } catch (const TrashError& error) {
            return error.osError();
        }
        return 0;
    };
    check(refusedWith([&] { trash.moveToTrash(PinnedFile::open(original)); }) == EACCES, "own route");
    check(refusedWith([&] { trash.moveIntoHomeTrash(PinnedFile::open(original)); }) == EACCES, "home route");
    // The desktop route is checked only where a desktop Trash is found, and by its own error code
    // instead of an errno.
    if (auto desktop = DesktopTrash::find()) {
        try {
            desktop->moveToTrash(PinnedFile::open(original));
            check(false, "desktop route moved it");
        } catch (const TrashError& error) {
            check(error.code() == TrashErrorCode::desktopRefused, "desktop route");
        }
    }
    // The file itself can be read and written; deleting it depends on write access to the parent
    // folder, which is what is denied.
    const auto facts = FileAccessFacts::of(original);
    check(facts.readable && facts.writable && !facts.parentWritable && !facts.deletable, "facts");
    check(facts.owner == testing::ordinaryUser().name, "owner");
});

// The child runs as an ordinary user because root would pass the permission checks. The parent
// then reads the file to confirm that it kept its content.
TEST(TrashPermission, ReadOnlyFolderIsRefusedWithAPermissionError) {
    TempDir dir;
    const auto [home, folder, original] = testing::makeReadOnlyFolderForOrdinaryUser(dir.path());
    EXPECT_TRUE(testing::runAsOrdinaryUser(trashReadOnlyFolder, {{"home", home}, {"original", original}}));
    EXPECT_EQ(readFile(original), "keep me");
}

}  // namespace
}  // namespace kestrum
