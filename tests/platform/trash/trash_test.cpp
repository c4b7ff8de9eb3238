/*
 * Moves real files into a private Trash by three routes and checks both halves of each entry, the
 * item in "files" and its .trashinfo in "info". A file is first pinned with PinnedFile::open and
 * then handed to a route, so tests can alter the disk between the two steps and expect the move to
 * refuse. Listing and restoring by trash-cli confirm that other programs can read the entries.
 * Further tests cover entry names, the .trashinfo text, the room a copy needs, the clean-up after
 * a failed copy, and the access facts gathered about a file.
 */
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/files/file_access_facts.h"
#include "platform/files/pinned_file.h"
#include "platform/trash/desktop_trash.h"
#include "platform/trash/freedesktop_trash.h"
#include "platform/trash/trash_error.h"
#include "platform/trash/trash_folder.h"
#include "support/temp_dir.h"
#include "support/trash_fixture.h"

namespace kestrum {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;
using testing::TrashHome;
using testing::writeFile;

// Ways into the Trash: own calls moveToTrash, homeFolder calls moveIntoHomeTrash directly, and
// desktop hands the file to the gio program.
enum class Route { own, desktop, homeFolder };

const char* routeName(Route route) {
    switch (route) {
        case Route::own: return "own";
        case Route::desktop: return "desktop";
        case Route::homeFolder: return "home-folder";
    }
    // Reached just for a value outside the enumeration; it also keeps the compiler from warning
    // about a missing return.
    return "?";
}

class TrashTest : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse: home and docs lie inside dir, and
    // trash takes its folder from home, so dir has to stay first.
    TempDir dir;
    TrashHome home{dir / "home"};
    FreedesktopTrash trash{home.homeTrash()};
    fs::path docs = dir / "docs";

    void moveBy(Route route, const PinnedFile& file) {
        switch (route) {
            case Route::own: trash.moveToTrash(file); return;
            case Route::homeFolder: trash.moveIntoHomeTrash(file); return;
            // This case stays last because it declares a variable without braces; a label after it
            // would jump past the initialisation, which C++ rejects.
            case Route::desktop:
                auto desktop = DesktopTrash::find();
                // A failed ASSERT leaves moveBy alone, not the calling test, which goes on with
                // the file still in place.
                ASSERT_TRUE(desktop) << "gio is not installed";
                desktop->moveToTrash(file);
                return;
        }
    }

    // Runs the action and returns the code of the TrashError it throws; other exceptions pass
    // through to the test. If nothing is thrown, the failure is recorded first, so the returned
    // cannotMove can't make a test that expects that very code pass.
    static TrashErrorCode failureOf(const std::function<void()>& action) {
        try {
            action();
        } catch (const TrashError& error) {
            return error.code();
        }
        ADD_FAILURE() << "expected a TrashError";
        return TrashErrorCode::cannotMove;
    }

    // Counts what lies in one part of the Trash, "files" or "info". A part not created yet counts
    // as 0, since directory_iterator would throw on a missing folder.
    std::size_t entries(const std::string& part) const {
        const auto folder = home.homeTrash() / part;
        if (!fs::exists(folder)) return 0;
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
    }
};

TEST_F(TrashTest, EveryRouteLeavesAnEntryThatTrashCliListsAndRestores) {
    for (const Route route : {Route::own, Route::desktop, Route::homeFolder}) {
        SCOPED_TRACE(routeName(route));
        // Blanks, a percent sign, a hash and a non-ASCII letter must survive the
        // .trashinfo's encoding.
        const auto original = docs / routeName(route) / "Été #1 100%.jpg";
        const std::string content = std::string("\xFF\xD8\x00 bytes of ") + routeName(route);
        writeFile(original, content);

        moveBy(route, PinnedFile::open(original));
        EXPECT_FALSE(fs::exists(original));

        const auto listing = testing::trashList(dir.path());
        const auto entry = std::find_if(listing.begin(), listing.end(),
                                        [&](const auto& item) { return item.originalPath == original.string(); });
        ASSERT_NE(entry, listing.end());
        // The limit of 60 seconds either way leaves room for a slow run, yet a time written for
        // another time zone would miss it by far.
        const auto age = testing::secondsSinceListed(entry->deletionDate);
        ASSERT_TRUE(age);
        EXPECT_LE(std::abs(*age), 60) << entry->deletionDate;

        ASSERT_TRUE(testing::trashRestore(original));
        EXPECT_EQ(readFile(original), content);
    }
    // A restore has to take away the item and its .trashinfo alike, so nothing remains after the
    // three rounds.
    EXPECT_EQ(entries("files"), 0u);
    EXPECT_EQ(entries("info"), 0u);
}

TEST_F(TrashTest, TakenNamesGetTheNextNumberAndNothingIsOverwritten) {
    const auto files = home.homeTrash() / "files";
    const auto info = home.homeTrash() / "info";
    // Earlier entries, an item left without its .trashinfo, and a .trashinfo left without its item.
    for (const std::string name : {"photo.jpg", "photo 2.jpg", "README"}) {
        // These three are complete entries; the two files written after the loop are halves, and
        // each half alone must make its name count as taken.
        writeFile(files / name, "old " + name);
        writeFile(info / (name + ".trashinfo"), "[Trash Info]\nPath=/old/" + name + "\nDeletionDate=2020-01-01T00:00:00\n");
    }
    writeFile(files / "notes.txt", "orphan item");
    writeFile(info / "memo.txt.trashinfo", "[Trash Info]\nPath=/old/memo.txt\nDeletionDate=2020-01-01T00:00:00\n");

    struct Case {
        Route route;
        std::string name;
        std::string expected;
    };
    // The order matters, as the cases share one Trash. The first finds "photo.jpg" and "photo
    // 2.jpg" taken and becomes "photo 3.jpg", so the last, from another folder, has to become
    // "photo 4.jpg".
    const Case cases[] = {
        {Route::homeFolder, "photo.jpg", "photo 3.jpg"},
        {Route::homeFolder, "README", "README 2"},
        {Route::own, "notes.txt", "notes 2.txt"},
        {Route::own, "memo.txt", "memo 2.txt"},
        {Route::own, "photo.jpg", "photo 4.jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " by " + routeName(c.route));
        const auto original = docs / routeName(c.route) / c.name;
        writeFile(original, "new " + c.name);
        moveBy(c.route, PinnedFile::open(original));
        EXPECT_EQ(readFile(files / c.expected), "new " + c.name);
        // The plain path can be searched for because the route and file names used here hold no
        // character that gets percent-encoded.
        EXPECT_NE(readFile(info / (c.expected + ".trashinfo")).find("Path=" + original.string()), std::string::npos);
    }
    for (const std::string name : {"photo.jpg", "photo 2.jpg", "README"}) {
        EXPECT_EQ(readFile(files / name), "old " + name);
        EXPECT_NE(readFile(info / (name + ".trashinfo")).find("Path=/old/" + name), std::string::npos);
    }
    EXPECT_EQ(readFile(files / "notes.txt"), "orphan item");
    // The leftover .trashinfo must not be paired with a new item, or the new file would be
    // restored to the old path.
    EXPECT_FALSE(fs::exists(files / "memo.txt"));
}

// A name of the longest length a file system allows leaves no room for
// "<name>.trashinfo": the entry takes a shorter name (cut at a character, its
// extension kept, numbered where taken), and its .trashinfo the whole original
// path, so trash-cli lists and restores the exact name.
TEST_F(TrashTest, LongestNamesGoInShortenedAndComeBackWhole) {
    // With the two-byte é in front and ".mov" behind, 83 characters give 2 + 249 + 4 = 255 bytes,
    // the longest name allowed.
    std::string japanese;  // three bytes a character
    for (int i = 0; i < 83; ++i) japanese += "\u65E5";
    const std::string extension32 = "." + std::string(31, 'e');
    struct Case {
        const char* label;
        std::string folder;
        std::string name;
        std::string entry;  // its name in the Trash
    };
    // An entry name may take 245 bytes, as ".trashinfo" needs 10 of the 255. For ASCII that is 241
    // + 4. The Japanese name stops at 2 + 79 * 3 + 4 = 243, since one more character would make
    // 246. A number takes its room from the stem: 239 + 2 + 4 = 245. The 254-byte tail after "t."
    // isn't kept as an extension, so that name is simply cut at its end. "The same long name
    // again" relies on the first case having run before it.
    const Case cases[] = {
        {"255 bytes of ASCII", "a", std::string(251, 'a') + ".jpg", std::string(241, 'a') + ".jpg"},
        {"255 bytes of multi-byte UTF-8", "u", "\u00E9" + japanese + ".mov",
         "\u00E9" + japanese.substr(0, 79 * 3) + ".mov"},
        {"a long extension", "x", std::string(223, 'x') + extension32, std::string(213, 'x') + extension32},
        {"no extension", "n", std::string(255, 'n'), std::string(245, 'n')},
        {"a tail too long for an extension", "t", "t." + std::string(253, 't'), "t." + std::string(243, 't')},
        {"the same long name again", "again", std::string(251, 'a') + ".jpg", std::string(239, 'a') + " 2.jpg"},
        // Its .trashinfo would just fit, but an item of that name is there.
        {"an item of the name in files", "c", std::string(241, 'c') + ".jpg", std::string(239, 'c') + " 2.jpg"},
    };
    for (const Route route : {Route::own, Route::homeFolder}) {
        SCOPED_TRACE(routeName(route));
        // Each route starts from an empty Trash, so entries of the previous one can't shift the
        // numbers; the lone item is then planted afresh.
        fs::remove_all(home.homeTrash());
        writeFile(home.homeTrash() / "files" / (std::string(241, 'c') + ".jpg"), "an item without its .trashinfo");
        for (const auto& c : cases) {
            SCOPED_TRACE(c.label);
            // The subfolder keeps apart the two originals that have the same name.
            const auto original = docs / routeName(route) / c.folder / c.name;
            writeFile(original, c.label);
            EXPECT_NO_THROW(moveBy(route, PinnedFile::open(original)));
            EXPECT_TRUE(fs::exists(home.homeTrash() / "files" / c.entry));
            EXPECT_TRUE(fs::exists(home.homeTrash() / "info" / (c.entry + ".trashinfo")));
        }
        const auto listing = testing::trashList(dir.path());
        for (const auto& c : cases) {
            SCOPED_TRACE(c.label);
            const auto original = docs / routeName(route) / c.folder / c.name;
            // The whole 255-byte name can come just from the Path line, since the entry's own name
            // was cut.
            EXPECT_TRUE(std::any_of(listing.begin(), listing.end(),
                                    [&](const auto& item) { return item.originalPath == original.string(); }));
            EXPECT_TRUE(testing::trashRestore(original));
            EXPECT_EQ(readFile(original), c.label);
        }
    }
}

TEST(TrashFolder, EntryNamesAndInfoText) {
    // The arguments are the original name, the attempt number and the limit in bytes. Attempt 1
    // adds no number; later ones put it before the last extension, so "archive.tar.gz" becomes
    // "archive.tar 3.gz". The leading dot of ".bashrc" doesn't start an extension.
    EXPECT_EQ(TrashFolder::entryName("IMG_1.jpg", 1, 245), "IMG_1.jpg");
    EXPECT_EQ(TrashFolder::entryName("IMG_1.jpg", 2, 245), "IMG_1 2.jpg");
    EXPECT_EQ(TrashFolder::entryName("archive.tar.gz", 3, 245), "archive.tar 3.gz");
    EXPECT_EQ(TrashFolder::entryName("README", 2, 245), "README 2");
    EXPECT_EQ(TrashFolder::entryName(".bashrc", 2, 245), ".bashrc 2");

    std::tm parts{};
    parts.tm_year = 2024 - 1900;
    // Months count from 0, so 4 is May.
    parts.tm_mon = 4;
    parts.tm_mday = 1;
    parts.tm_hour = 8;
    parts.tm_min = 30;
    parts.tm_sec = 5;
    // A negative value lets mktime work out whether summer time applies, so the expected 08:30:05
    // holds in whatever zone the test runs.
    parts.tm_isdst = -1;
    // The extra 700 ms show that the fraction is dropped: 5.7 seconds is written as 05, not 06.
    const auto local = std::chrono::system_clock::from_time_t(std::mktime(&parts)) + std::chrono::milliseconds(700);
    EXPECT_EQ(TrashFolder::infoText("/home/ann/a b/é%.jpg", local),
              "[Trash Info]\nPath=/home/ann/a%20b/%C3%A9%25.jpg\nDeletionDate=2024-05-01T08:30:05\n");
}

// The pin is taken before the second write, so each route has to compare the file again at the
// moment of the move instead of relying on the earlier check.
TEST_F(TrashTest, FileChangedAfterItWasCheckedStays) {
    for (const Route route : {Route::own, Route::desktop, Route::homeFolder}) {
        SCOPED_TRACE(routeName(route));
        const auto original = docs / routeName(route) / "report.pdf";
        writeFile(original, "version 1");
        const auto file = PinnedFile::open(original);
        writeFile(original, "version 1!");  // one byte longer, same file
        EXPECT_EQ(failureOf([&] { moveBy(route, file); }), TrashErrorCode::changed);
        EXPECT_EQ(readFile(original), "version 1!");
    }
    EXPECT_EQ(entries("files"), 0u);
    EXPECT_EQ(entries("info"), 0u);
}

TEST_F(TrashTest, FileGoneIsReportedAsNotFound) {
    try {
        PinnedFile::open(docs / "never.txt");
        FAIL() << "expected notFound";
    } catch (const TrashError& error) {
        EXPECT_EQ(error.code(), TrashErrorCode::notFound);
        EXPECT_EQ(error.osError(), ENOENT);
    }
    for (const Route route : {Route::own, Route::desktop, Route::homeFolder}) {
        SCOPED_TRACE(routeName(route));
        const auto original = docs / routeName(route) / "gone.txt";
        writeFile(original, "soon gone");
        // Opening succeeds while the name exists; the loss is noticed by the move itself, and no
        // .trashinfo may be left for a file that never arrived.
        const auto file = PinnedFile::open(original);
        fs::remove(original);
        EXPECT_EQ(failureOf([&] { moveBy(route, file); }), TrashErrorCode::notFound);
    }
    EXPECT_EQ(entries("info"), 0u);
}

// A link, or another file, put where the checked file was must never be trashed:
// not the link, not what it points to, not the file that took the name.
TEST_F(TrashTest, ALinkOrAnotherFileInPlaceOfTheCheckedOneIsLeftAlone) {
    const auto target = docs / "target.jpg";
    writeFile(target, "the link's target");

    const auto link = docs / "link.jpg";
    fs::create_symlink(target, link);
    EXPECT_EQ(failureOf([&] { PinnedFile::open(link); }), TrashErrorCode::notRegularFile);

    for (const Route route : {Route::own, Route::desktop, Route::homeFolder}) {
        SCOPED_TRACE(routeName(route));
        const auto folder = docs / routeName(route);
        const auto original = folder / "photo.jpg";
        writeFile(original, "the checked file");
        const auto file = PinnedFile::open(original);

        // Moved aside and replaced by a link to another file.
        fs::rename(original, folder / "aside.jpg");
        // The pinned file still exists as aside.jpg, so a route that merely asked whether the name
        // exists would act on the link.
        fs::create_symlink(target, original);
        EXPECT_EQ(failureOf([&] { moveBy(route, file); }), TrashErrorCode::changed);
        EXPECT_TRUE(fs::is_symlink(original));

        // Replaced by another regular file of the same size and time.
        fs::remove(original);
        // The link had to be removed first, as writing through it would have changed the target.
        // The new text has 16 bytes like "the checked file", and the time is copied below, so size
        // and time can't tell the two files apart. Because aside.jpg still exists, the new file
        // can't be given its inode number either.
        writeFile(original, "an other file!!!");
        fs::last_write_time(original, fs::last_write_time(folder / "aside.jpg"));
        EXPECT_EQ(failureOf([&] { moveBy(route, file); }), TrashErrorCode::changed);
        EXPECT_EQ(readFile(original), "an other file!!!");
        EXPECT_EQ(readFile(folder / "aside.jpg"), "the checked file");
    }
    EXPECT_EQ(readFile(target), "the link's target");
    EXPECT_EQ(entries("files"), 0u);
    EXPECT_EQ(entries("info"), 0u);
}

TEST_F(TrashTest, DesktopRouteIsStoppedAfterItsLimitAndReportsTheProgramsMessage) {
    const auto original = docs / "slow.txt";
    writeFile(original, "still here");
    const auto file = PinnedFile::open(original);

    const auto hanging = dir / "bin" / "hanging-gio";
    // With exec the shell becomes the sleep itself, so ending the started process leaves no
    // sleeping child behind. The 60 seconds lie far beyond the 300 ms limit.
    writeFile(hanging, "#!/bin/sh\nexec sleep 60\n");
    fs::permissions(hanging, fs::perms::owner_all);
    DesktopTrash slow(hanging, std::chrono::milliseconds(300));
    EXPECT_EQ(failureOf([&] { slow.moveToTrash(file); }), TrashErrorCode::desktopTimedOut);

    const auto refusing = dir / "bin" / "refusing-gio";
    // $3 is the third argument, where the script expects the file's path; the expected message
    // below therefore also checks how the program is called.
    writeFile(refusing, "#!/bin/sh\necho \"gio: file://$3: Unable to trash file: Permission denied.\" >&2\nexit 2\n");
    fs::permissions(refusing, fs::perms::owner_all);
    try {
        DesktopTrash(refusing).moveToTrash(file);
        FAIL() << "expected desktopRefused";
    } catch (const TrashError& error) {
        EXPECT_EQ(error.code(), TrashErrorCode::desktopRefused);
        // The program's error output follows the file's name as it was written, without the line
        // break that echo adds.
        EXPECT_EQ(error.description(), "The desktop couldn't move \u201Cslow.txt\u201D to the Trash: gio: file://" +
                                           original.string() + ": Unable to trash file: Permission denied.");
    }
    EXPECT_EQ(readFile(original), "still here");
}

TEST_F(TrashTest, ImmutableFileIsRefusedWithEpermByEveryRouteAndShowsInTheFacts) {
    const auto original = docs / "locked.txt";
    writeFile(original, "locked");
    ::setxattr(original.c_str(), "user.origin", "x", 1, 0);
    ::setxattr(original.c_str(), "user.kestrum", "y", 1, 0);
    {
        const int fd = ::open(original.c_str(), O_RDONLY | O_CLOEXEC);
        int flags = 0;
        // The flags are read before the new one is added, so that other attributes of the file
        // stay set. A failed open gives -1, both calls then fail, and the test is skipped.
        const bool set = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                         (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
        ::close(fd);
        if (!set) GTEST_SKIP() << "this file system or user cannot set the immutable attribute";
    }
    // An immutable file can't be deleted, not even by root, so this has to run before dir is
    // removed.
    const auto clearImmutable = [&] {
        const int fd = ::open(original.c_str(), O_RDONLY | O_CLOEXEC);
        int flags = 0;
        ::ioctl(fd, FS_IOC_GETFLAGS, &flags);
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        ::close(fd);
    };

    // Linux refuses to rename or unlink an immutable file with EPERM, and both routes must pass
    // that number on.
    for (const Route route : {Route::own, Route::homeFolder}) {
        try {
            moveBy(route, PinnedFile::open(original));
            ADD_FAILURE() << routeName(route) << " moved an immutable file";
        } catch (const TrashError& error) {
            EXPECT_EQ(error.code(), TrashErrorCode::cannotMove) << routeName(route);
            EXPECT_EQ(error.osError(), EPERM) << routeName(route);
        }
    }
    // Here the move is tried by another program, so its refusal is reported as desktopRefused.
    EXPECT_EQ(failureOf([&] { moveBy(Route::desktop, PinnedFile::open(original)); }), TrashErrorCode::desktopRefused);

    // The facts are a snapshot: taken while the attribute is set, they still show it after
    // clearImmutable, which runs before the checks so that the file is freed whatever they find.
    const auto facts = FileAccessFacts::of(original);
    clearImmutable();
    EXPECT_TRUE(fs::exists(original));
    EXPECT_TRUE(facts.immutable);
    EXPECT_TRUE(facts.readable);
    EXPECT_FALSE(facts.writable);
    EXPECT_TRUE(facts.parentWritable);
    // Setting the attribute takes a privilege that normally just root has, so a run that wasn't
    // skipped is expected to own the file as root.
    EXPECT_EQ(facts.owner, "root");
    // The order counts in this comparison: the names are expected as they were set, not sorted.
    EXPECT_EQ(facts.extendedAttributes, (std::vector<std::string>{"user.origin", "user.kestrum"}));
    EXPECT_EQ(entries("info"), 0u);
}

TEST(FileAccessFacts, LinkReportsItselfAndAMissingFileReportsNothing) {
    TempDir dir;
    const auto target = dir / "target";
    writeFile(target, "x");
    ::setxattr(target.c_str(), "user.only.on.target", "1", 1, 0);
    const auto link = dir / "link";
    fs::create_symlink(target, link);
    // The attribute was put on the target, so an empty list shows that the link isn't followed.
    EXPECT_TRUE(FileAccessFacts::of(link).extendedAttributes.empty());

    const auto missing = FileAccessFacts::of(dir / "missing");
    EXPECT_FALSE(missing.readable);
    EXPECT_FALSE(missing.writable);
    EXPECT_FALSE(missing.deletable);
    // This describes the folder, which exists, so it is true even though the file is missing.
    EXPECT_TRUE(missing.parentWritable);
    EXPECT_EQ(missing.owner, "?");
    EXPECT_TRUE(missing.extendedAttributes.empty());
}

}  // namespace
}  // namespace kestrum

namespace kestrum {
namespace {

TEST(TrashFolderRoom, ACopyNeedsItsSizeAndAMarginOfFivePercentAtLeast64MiB) {
    constexpr std::uint64_t MiB = 1 << 20;
    // The margin is the larger of 64 MiB and 5%. For 100 MiB, 5% is 5, so 64 is added; at 1280 MiB
    // both are 64; for 2000 MiB, 5% is 100, which gives 2100.
    EXPECT_EQ(TrashFolder::roomNeededFor(0), 64 * MiB);
    EXPECT_EQ(TrashFolder::roomNeededFor(100 * MiB), 164 * MiB);
    EXPECT_EQ(TrashFolder::roomNeededFor(1280 * MiB), 1344 * MiB);
    EXPECT_EQ(TrashFolder::roomNeededFor(2000 * MiB), 2100 * MiB);
}

// Where the Trash's disk has not room for the file and the margin, no copy is
// begun: nothing appears in the Trash, and the original stays.
TEST_F(TrashTest, NoCopyIsBegunWithoutRoomForItAndTheMargin) {
    const auto original = docs / "clip.mov";
    writeFile(original, std::string(100'000, 'c'));
    const auto folder = TrashFolder::home(home.homeTrash());
    const std::uint64_t needed = TrashFolder::roomNeededFor(100'000);
    // The free space is passed in, so no full disk is needed. needed - 1 tests the edge from
    // below, and the call after the loop passes exactly needed and must succeed.
    for (const std::uint64_t free : {std::uint64_t(32'000'000), needed - 1}) {
        try {
            folder.copyIn(PinnedFile::open(original), std::chrono::system_clock::now(), free);
            ADD_FAILURE() << "expected noSpace with " << free;
        } catch (const TrashError& error) {
            EXPECT_EQ(error.code(), TrashErrorCode::noSpace);
            EXPECT_EQ(error.osError(), ENOSPC);
            if (free == 32'000'000) {
                // The sizes are in decimal units: 100,000 bytes plus 64 MiB (67,108,864) are
                // 67,208,864, shown as 67.2 MB.
                EXPECT_EQ(std::string(error.what()),
                          "\u201C" "clip.mov\u201D wasn't moved to the Trash: copying it there needs 67.2 MB of free "
                          "space on the Trash's disk, and 32 MB is free.");
            }
        }
    }
    EXPECT_EQ(entries("files"), 0u);
    EXPECT_EQ(entries("info"), 0u);
    EXPECT_EQ(readFile(original), std::string(100'000, 'c'));

    const auto placed = folder.copyIn(PinnedFile::open(original), std::chrono::system_clock::now(), needed);
    EXPECT_EQ(readFile(placed), std::string(100'000, 'c'));
    // copyIn removes the original once the copy is in place, so a success is a complete move.
    EXPECT_FALSE(fs::exists(original));
}

// A copy that fails part way (here at the process's file size limit, as on a disk
// that fills) is removed at once, with its .trashinfo; the original stays.
TEST_F(TrashTest, ACopyThatFailsPartWayLeavesNothingBehind) {
    const auto original = docs / "big.bin";
    writeFile(original, std::string(300'000, 'b'));
    const auto file = PinnedFile::open(original);
    const auto folder = TrashFolder::home(home.homeTrash());

    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the size limit raises SIGXFSZ, which ends the process by default. Ignored, it
    // lets the write fail with EFBIG instead, which the code under test can report.
    const auto savedSignal = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // The soft limit alone is lowered, as an ordinary process may raise it again up to the
    // unchanged hard limit. The copy fails after 100,000 of its 300,000 bytes.
    small.rlim_cur = 100'000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    int osError = 0;
    try {
        // Claiming 2^40 free bytes gets past the check for room, so the failure comes from the
        // writing itself.
        folder.copyIn(file, std::chrono::system_clock::now(), std::uint64_t(1) << 40);
    } catch (const TrashError& error) {
        osError = error.osError();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Limit and signal handling apply to the whole process, so both are restored before the checks
    // and the tests that follow.
    std::signal(SIGXFSZ, savedSignal);

    // Without a TrashError the value would still be 0, so this also shows that the copy did fail.
    EXPECT_EQ(osError, EFBIG);
    EXPECT_EQ(entries("files"), 0u);
    EXPECT_EQ(entries("info"), 0u);
    EXPECT_EQ(readFile(original), std::string(300'000, 'b'));
}

}  // namespace
}  // namespace kestrum
