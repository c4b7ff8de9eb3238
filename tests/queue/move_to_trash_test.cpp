/*
 * Runs moveOriginalsToTrash on real files in a temporary folder and checks the outcome from
 * several sides: the counts and text of TrashResult, the files left on disk, the "trash: " log
 * lines, and what trash-cli lists and restores. A record of each original is made first, the file
 * may then be changed, and the move compares the two before it tries a route. TrashRoutes holds
 * the routes as replaceable functions, so a test copies the real ones and makes some refuse to see
 * which comes next: our own Trash, the desktop, the plain move into the Trash folder, then our own
 * once more. Further tests repeat this as an ordinary user in a child process and on a second file
 * system. The last ones check the error chains, access facts and summaries on their own.
 */
#include "queue/move_to_trash.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/files/pinned_file.h"
#include "platform/trash/trash_error.h"
#include "queue/error_chain.h"
#include "queue/file_access_diagnostics.h"
#include "support/child_processes.h"
#include "support/logged_messages.h"
#include "support/private_mount.h"
#include "support/temp_dir.h"
#include "support/trash_fixture.h"

namespace kestrum {
namespace {

namespace fs = std::filesystem;
using testing::loggedMessagesStartingWith;
using testing::readFile;
using testing::TempDir;
using testing::TrashHome;
using testing::writeFile;
using std::chrono::milliseconds;

// Records hold system_clock times while the file system library reports file_clock ones, so the
// time has to be converted before the two can be compared.
std::chrono::system_clock::time_point modifiedTime(const fs::path& file) {
    return std::chrono::file_clock::to_sys(fs::last_write_time(file));
}

// The record the share program makes of a file as it is now.
OriginalFile recordOf(const fs::path& file) {
    // Leaves the identity unset, so isUnchanged() has only size and time to go by. Tests that need
    // the identity use OriginalFile::capture instead.
    return {file.string(), static_cast<std::int64_t>(fs::file_size(file)), modifiedTime(file)};
}

// Marked noreturn so that a route lambda that promises a path can consist of this call alone,
// without a return statement after it.
[[noreturn]] void refuse(const PinnedFile& file, int osError) { throw TrashError::cannotMove(file.path(), osError); }

// True when the Trash lists this exact path with a deletion date within 60 seconds of now, either
// way. An older entry for the same path, or one whose date gives no age, does not count.
bool isListed(const fs::path& original) {
    const auto listing = testing::trashList(original.parent_path());
    return std::any_of(listing.begin(), listing.end(), [&](const auto& item) {
        const auto age = testing::secondsSinceListed(item.deletionDate);
        return item.originalPath == original.string() && age && std::abs(*age) <= 60;
    });
}

// The order of the members matters: `home` and `docs` are built from `dir`, and `real` is made
// once `home` exists. They are destroyed in reverse, so `dir` goes last.
class MoveToTrashTest : public ::testing::Test {
protected:
    TempDir dir;
    TrashHome home{dir / "home"};
    fs::path docs = dir / "docs";
    TrashRoutes real = TrashRoutes::forUser();

    std::vector<std::string> trashLog() const { return loggedMessagesStartingWith("trash: "); }
    std::size_t trashEntries() const {
        const auto files = home.homeTrash() / "files";
        // The files folder may not exist yet, and a directory_iterator on a missing folder throws;
        // no folder counts as no entries.
        if (!fs::exists(files)) return 0;
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(files), fs::directory_iterator()));
    }
};

TEST_F(MoveToTrashTest, EachRouteMovesTheOriginalSoTrashCliListsAndRestoresIt) {
    // The desktop case below runs this route for real, so the test stops here if there is none.
    ASSERT_TRUE(real.desktopTrash) << "the desktop's route is missing";
    // `routes` is given the counter by reference so that the last case can tell the first call of
    // our own route from the retry. The counter belongs to the loop body and outlives the move
    // that uses it.
    struct Case {
        std::string route;
        std::function<TrashRoutes(int& ownCalls)> routes;
        std::vector<std::string> log;  // with NAME for the file's name
    };
    // The facts expected in the log when the plain move fails: an ordinary file this process has
    // just made, so it belongs to the effective user and nothing about it forbids the move.
    const std::string diagnostics =
        "readable=true writable=true deletable=true parentWritable=true immutable=false owner=" +
        std::string(::getpwuid(::geteuid())->pw_name) + " xattrs=[none]";
    // Each case refuses one route more than the case before: none, then our own, then the desktop
    // too, then all three. The expected log grows with it and shows the order in which the routes
    // were tried.
    const Case cases[] = {
        {"own", [&](int&) { return real; }, {"trash: moved NAME"}},
        {"desktop",
         [&](int&) {
             auto routes = real;
             // The return type has to be written out: a body that only throws would be deduced as
             // returning void, which does not fit a route that gives back a path.
             routes.ownTrash = [](const PinnedFile& file) -> fs::path { refuse(file, EROFS); };
             return routes;
         },
         {"trash: FileManager refused NAME (TrashError cannotMove \u2190 POSIX 30); asking the desktop",
          "trash: the desktop moved NAME to the Trash", "trash: moved NAME"}},
        {"home folder",
         [&](int&) {
             auto routes = real;
             routes.ownTrash = [](const PinnedFile& file) -> fs::path { refuse(file, EROFS); };
             routes.desktopTrash = [](const PinnedFile& file) {
                 throw TrashError::desktopRefused(file.path(), "not now");
             };
             return routes;
         },
         {"trash: FileManager refused NAME (TrashError cannotMove \u2190 POSIX 30); asking the desktop",
          "trash: desktop route refused too (TrashError desktopRefused); moving into the Trash folder directly",
          "trash: moved NAME into the Trash folder", "trash: moved NAME"}},
        {"own again after all refused",
         [&](int& ownCalls) {
             auto routes = real;
             // The real route is copied into `own` because routes.ownTrash is being replaced. The
             // first call fails with EIO and the second does the real move, which is the one
             // logged as coordinated.
             routes.ownTrash = [&ownCalls, own = real.ownTrash](const PinnedFile& file) -> fs::path {
                 if (++ownCalls == 1) refuse(file, EIO);
                 return own(file);
             };
             routes.desktopTrash = [](const PinnedFile& file) {
                 throw TrashError::desktopRefused(file.path(), "not now");
             };
             routes.homeTrashFolder = [](const PinnedFile& file) -> fs::path { refuse(file, EIO); };
             return routes;
         },
         {"trash: FileManager refused NAME (TrashError cannotMove \u2190 POSIX 5); asking the desktop",
          "trash: desktop route refused too (TrashError desktopRefused); moving into the Trash folder directly",
          "trash: plain move failed for NAME: TrashError cannotMove \u2190 POSIX 5; " + diagnostics,
          "trash: coordinated move worked for NAME", "trash: moved NAME"}},
    };
    // The log keeps growing over the cases, so this remembers how many lines the earlier ones
    // left, and each case compares only its own.
    std::size_t logged = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.route);
        // A blank, a percent sign and a non-ASCII letter survive the .trashinfo.
        const auto original = docs / c.route / "Été 100%.jpg";
        // The content names the route, so a restored file can't be mistaken for another case's.
        // The blank after \xD8 also ends the hex escape, which would otherwise swallow any hex
        // digits that followed.
        const std::string content = "\xFF\xD8 photo moved by " + c.route;
        writeFile(original, content);
        int ownCalls = 0;

        const auto result = moveOriginalsToTrash({recordOf(original)}, c.routes(ownCalls));
        EXPECT_EQ(result, (TrashResult{.trashed = 1}));
        EXPECT_EQ(result.summary(), "1 original file moved to the Trash");
        EXPECT_FALSE(fs::exists(original));

        auto expectedLog = c.log;
        // Replaces the first NAME of a line, which is enough because no expected line holds more
        // than one.
        for (auto& line : expectedLog) {
            const auto at = line.find("NAME");
            if (at != std::string::npos) line.replace(at, 4, original.filename().string());
        }
        const auto log = trashLog();
        // An assertion, because the slice on the next line would start beyond the end if the log
        // had become shorter.
        ASSERT_GE(log.size(), logged);
        EXPECT_EQ(std::vector<std::string>(log.begin() + static_cast<long>(logged), log.end()), expectedLog);
        logged = log.size();

        // Must come before the restore, which takes the file out of the Trash again.
        EXPECT_TRUE(isListed(original));
        ASSERT_TRUE(testing::trashRestore(original));
        EXPECT_EQ(readFile(original), content);
    }
    // Every case restored its file, so an entry still here would be a leftover from a route that
    // failed before another succeeded.
    EXPECT_EQ(trashEntries(), 0u);
}

TEST_F(MoveToTrashTest, TakenNamesInTheTrashGetNumbersAndNothingIsOverwritten) {
    // Plants both halves of each entry, the file and its .trashinfo, so that the names are taken
    // in either folder.
    for (const std::string name : {"photo.jpg", "photo 2.jpg", "README"}) {
        writeFile(home.homeTrash() / "files" / name, "earlier " + name);
        writeFile(home.homeTrash() / "info" / (name + ".trashinfo"),
                  "[Trash Info]\nPath=/earlier/" + name + "\nDeletionDate=2020-01-01T00:00:00\n");
    }
    // By our own Trash, and by the plain move into the Trash folder.
    auto plainMove = real;
    plainMove.ownTrash = [](const PinnedFile& file) -> fs::path { refuse(file, EROFS); };
    plainMove.desktopTrash = [](const PinnedFile& file) { throw TrashError::desktopRefused(file.path(), ""); };
    struct Case {
        fs::path original;
        // A reference, not a copy; `plainMove` and `real` both outlive the table.
        const TrashRoutes& routes;
        std::string expected;
    };
    // The number goes before the extension, or at the end for a name without one. The order of
    // rows counts: photo.jpg and photo 2.jpg are planted, the first row takes photo 3.jpg, and so
    // the last row, by a different route, must arrive at photo 4.jpg.
    const Case cases[] = {
        {docs / "plain" / "photo.jpg", plainMove, "photo 3.jpg"},
        {docs / "plain" / "README", plainMove, "README 2"},
        {docs / "own" / "photo.jpg", real, "photo 4.jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.original);
        // The content carries the full path, which tells the two new photo.jpg files apart once
        // they are in the Trash.
        writeFile(c.original, "new " + c.original.string());
        EXPECT_EQ(moveOriginalsToTrash({recordOf(c.original)}, c.routes).trashed, 1);
        EXPECT_EQ(readFile(home.homeTrash() / "files" / c.expected), "new " + c.original.string());
        EXPECT_TRUE(isListed(c.original));
    }
    // The earlier entries must keep their content and their recorded path: a reused .trashinfo
    // would send an old file back to the wrong place.
    for (const std::string name : {"photo.jpg", "photo 2.jpg", "README"}) {
        EXPECT_EQ(readFile(home.homeTrash() / "files" / name), "earlier " + name);
        EXPECT_NE(readFile(home.homeTrash() / "info" / (name + ".trashinfo")).find("Path=/earlier/" + name),
                  std::string::npos);
    }
}

// A name as long as the file system allows reaches the Trash, by our own Trash or,
// when that refuses, by whichever of the others takes it (the desktop's program
// may not take such a name), and comes back whole.
TEST_F(MoveToTrashTest, AnOriginalWithTheLongestNameReachesTheTrash) {
    // Only our own route is replaced; the desktop and the plain move stay real, and the test does
    // not ask which of them did it.
    auto withoutOwn = real;
    withoutOwn.ownTrash = [](const PinnedFile& file) -> fs::path { refuse(file, EROFS); };
    for (const auto* routes : {&real, &withoutOwn}) {
        SCOPED_TRACE(routes == &real ? "own route" : "the other routes");
        // 250 letters and the 5 characters of ".heic" make 255, the usual limit for one name on
        // Linux. Simply adding ".trashinfo" would need 265, so the name of the info file cannot be
        // formed that way.
        const auto original = docs / (routes == &real ? "own" : "others") / (std::string(250, 'L') + ".heic");
        writeFile(original, original.string());
        const auto result = moveOriginalsToTrash({recordOf(original)}, *routes);
        EXPECT_EQ(result, (TrashResult{.trashed = 1})) << result.error.value_or("");
        EXPECT_TRUE(isListed(original));
        EXPECT_TRUE(testing::trashRestore(original));
        EXPECT_EQ(readFile(original), original.string());
    }
}

// Only a file that is still the regular file that was shared, with its size and
// time, goes to the Trash; everything else stays where it is.
TEST_F(MoveToTrashTest, ChangedGoneAndReplacedOriginalsAreCountedAndLeftAlone) {
    // What link.jpg will point to: ten bytes, like the file it replaces. It has no record of its
    // own and must still be there at the end.
    const auto target = docs / "target.jpg";
    writeFile(target, "1234567890");
    struct Case {
        std::string name;
        std::function<OriginalFile(const fs::path&)> prepare;  // makes the file, returns its record
        enum Fate { trashed, changed, missing } fate;
    };
    const Case cases[] = {
        {"same.jpg", [](const fs::path& p) { writeFile(p, "1234567890"); return recordOf(p); }, Case::trashed},
        {"one byte more.jpg",
         [](const fs::path& p) {
             // The record is taken before the rewrite and the time is put back after it, so the
             // size alone differs, 10 bytes against 11.
             writeFile(p, "1234567890");
             const auto record = recordOf(p);
             const auto time = fs::last_write_time(p);
             writeFile(p, "12345678901");
             fs::last_write_time(p, time);
             return record;
         },
         Case::changed},
        {"0.6 s later.jpg",
         [](const fs::path& p) {
             writeFile(p, "1234567890");
             // The record is moved back instead of the file forward, so the file seems 0.6 s newer
             // than when it was shared. That still passes, while the next case's full second does
             // not: the allowed difference lies somewhere from 0.6 s to just under 1 s.
             auto record = recordOf(p);
             *record.modified -= milliseconds(600);
             return record;
         },
         Case::trashed},
        {"1 s earlier.jpg",
         [](const fs::path& p) {
             writeFile(p, "1234567890");
             // A record one second ahead makes the file look one second older, so the difference
             // counts in both directions.
             auto record = recordOf(p);
             *record.modified += milliseconds(1000);
             return record;
         },
         Case::changed},
        {"no date.jpg",  // a record without a date would take any file of its size
         [](const fs::path& p) {
             writeFile(p, "1234567890");
             // The size matches the record's 10 bytes, and the file is two days old; the missing
             // date alone is what has the file kept.
             fs::last_write_time(p, fs::last_write_time(p) - std::chrono::hours(48));
             return OriginalFile{p.string(), 10, std::nullopt, std::nullopt};
         },
         Case::changed},
        {"deleted.jpg",
         [](const fs::path& p) {
             writeFile(p, "1234567890");
             const auto record = recordOf(p);
             fs::remove(p);
             return record;
         },
         Case::missing},
        {"link.jpg",  // a link to a file of the same size and time planted in its place
         [&](const fs::path& p) {
             // The record describes the regular file. Then the target gets the same time and a
             // link takes the path, so a check that followed the link would find size and time
             // both right. The link itself has to be looked at.
             writeFile(p, "1234567890");
             const auto record = recordOf(p);
             fs::last_write_time(target, fs::last_write_time(p));
             fs::remove(p);
             fs::create_symlink(target, p);
             return record;
         },
         Case::changed},
        {"folder.jpg",
         [](const fs::path& p) {
             fs::create_directories(p);
             // A folder recorded with size 0 and no date must be kept as changed, not moved with
             // all that is in it.
             return OriginalFile{p.string(), 0, std::nullopt};
         },
         Case::changed},
    };
    // All files are prepared first and moved in one call, so the counts, the summary and the order
    // of the log are checked over a mixed list.
    std::vector<OriginalFile> records;
    std::vector<std::string> expectedLog;
    for (const auto& c : cases) {
        const auto path = docs / c.name;
        fs::create_directories(docs);
        records.push_back(c.prepare(path));
        // Compared with `trashed` alone, since a file that is gone is no more "unchanged" than one
        // that was edited.
        EXPECT_EQ(records.back().isUnchanged(), c.fate == Case::trashed) << c.name;
        expectedLog.push_back(c.fate == Case::trashed  ? "trash: moved " + c.name
                              : c.fate == Case::changed ? "trash: kept (changed since sharing) " + c.name
                                                        : "trash: already gone " + c.name);
    }

    const auto result = moveOriginalsToTrash(records, real);
    // Two trashed: the same file and the one 0.6 s off. Five changed: size, one second, no date,
    // link and folder. One missing. Together they are the eight records.
    EXPECT_EQ(result, (TrashResult{.trashed = 2, .changed = 5, .missing = 1}));
    EXPECT_EQ(result.summary(),
              "2 original files moved to the Trash; 5 kept because they were changed after sharing; 1 already gone");
    EXPECT_EQ(trashLog(), expectedLog);
    for (const auto& c : cases) {
        // symlink_status looks at the link and not at what it points to, so link.jpg is seen as
        // being there in its own right. Only the changed ones may remain.
        EXPECT_EQ(fs::exists(fs::symlink_status(docs / c.name)), c.fate == Case::changed) << c.name;
    }
    EXPECT_EQ(readFile(target), "1234567890");
    EXPECT_EQ(trashEntries(), 2u);
}

// The identity recorded at share time (OriginalFile::capture) is kept by no edit:
// a file rewritten at the same size with its time put back, or another file of
// that size and time put in its place, stays; only the very file, untouched, goes.
TEST_F(MoveToTrashTest, OnlyTheVeryFileThatWasSharedUntouchedGoesToTheTrash) {
    // Ten bytes, as is the "abcdefghij" written over it below, so the size never gives an edit
    // away.
    const std::string content = "1234567890";
    // The next write then gets a later change time: the system keeps it to a
    // clock tick, and a test can be quicker than one.
    const auto awaitNextTick = [] {
        // Spins on the coarse clock, which moves only at a tick, until its reading differs from
        // the first. The fine clock would differ almost at once and prove nothing about a tick.
        timespec start{}, now{};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &start);
        do {
            ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        } while (now.tv_sec == start.tv_sec && now.tv_nsec == start.tv_nsec);
    };
    // Copies access and modification time from one file to another. The change time cannot be set
    // this way; the system moves it to the present when utimensat runs, which is how a time put
    // back can still be noticed.
    const auto restoreTimes = [](const fs::path& file, const fs::path& from) {  // as touch -r does
        struct stat info {};
        ASSERT_EQ(::stat(from.c_str(), &info), 0);
        // utimensat expects the access time first and the modification time second.
        const timespec times[2] = {info.st_atim, info.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    };
    struct Case {
        std::string name;
        std::function<void(const fs::path& file)> change;  // after the record is made
        bool trashed;
    };
    const Case cases[] = {
        {"untouched.jpg", [](const fs::path&) {}, true},
        {"read.jpg", [](const fs::path& p) { readFile(p); }, true},
        {"rewritten in the same second.jpg",
         [&](const fs::path& p) {
             const auto modified = fs::last_write_time(p);
             writeFile(p, "abcdefghij");
             // Cuts off the fraction, so the time is off by less than a second, say 12.7 s to 12.0
             // s. Size and time alone would let that pass.
             fs::last_write_time(p, std::chrono::floor<std::chrono::seconds>(modified));  // a file system in seconds
         },
         false},
        {"time put back.jpg",
         [&](const fs::path& p) {
             writeFile(p.string() + ".times", "");
             // An empty file beside the original holds its times while the original is rewritten,
             // and then gives them back.
             restoreTimes(p.string() + ".times", p);
             writeFile(p, "abcdefghij");
             restoreTimes(p, p.string() + ".times");
         },
         false},
        {"replaced by rename.jpg",
         [&](const fs::path& p) {
             // Written beside the original, given its times and renamed over it: path, size and
             // modification time all match, but it is another file.
             writeFile(p.string() + ".new", content);
             restoreTimes(p.string() + ".new", p);
             fs::rename(p.string() + ".new", p);
         },
         false},
        {"replaced by a hard link.jpg",
         [&](const fs::path& p) {
             writeFile(p.string() + ".other", content);
             // Here the new file keeps its own name too, and the original's path becomes a second
             // name for it.
             restoreTimes(p.string() + ".other", p);
             fs::remove(p);
             fs::create_hard_link(p.string() + ".other", p);
         },
         false},
    };
    std::vector<OriginalFile> records;
    for (const auto& c : cases) {
        const auto path = docs / c.name;
        writeFile(path, content);
        // Captured once the content is written and before the tick is awaited, so any change that
        // follows falls at a later change time than the recorded one.
        const auto record = OriginalFile::capture(path);
        ASSERT_TRUE(record && record->identity) << c.name;
        EXPECT_EQ(record->size, 10);
        awaitNextTick();
        c.change(path);
        EXPECT_EQ(record->isUnchanged(), c.trashed) << c.name;
        records.push_back(*record);
        // Judged the old way, by size and time alone, every one would go.
        EXPECT_TRUE((OriginalFile{record->path, record->size, record->modified, std::nullopt}.isUnchanged())) << c.name;
    }

    const auto result = moveOriginalsToTrash(records, real);
    // The untouched file and the one that was only read go; the four rewritten or replaced ones
    // stay.
    EXPECT_EQ(result, (TrashResult{.trashed = 2, .changed = 4}));
    for (const auto& c : cases) EXPECT_EQ(fs::exists(docs / c.name), !c.trashed) << c.name;
    EXPECT_EQ(trashEntries(), 2u);
}

// A file put in the original's place after it was checked is never taken, by
// any route: each acts on the file that was checked.
TEST_F(MoveToTrashTest, AFileRenamedIntoPlaceAfterTheCheckIsNeverTrashed) {
    const auto original = docs / "photo.jpg";
    writeFile(original, "the shared photo");
    const auto record = recordOf(original);
    auto routes = real;
    // The swap happens inside the first route, which is after moveOriginalsToTrash has made its
    // own check. That is the moment when a route working from the path alone would take the wrong
    // file.
    routes.ownTrash = [&, own = real.ownTrash](const PinnedFile& file) {
        // Our own route can be called again as the retry. With aside.jpg there the swap has been
        // made, and repeating it would rename the replacement over the shared photo.
        if (fs::exists(docs / "aside.jpg")) return own(file);
        fs::rename(original, docs / "aside.jpg");
        // Sixteen characters, like "the shared photo", and given the same time on the next line,
        // so neither size nor time betrays the exchange.
        writeFile(docs / "other.jpg", "another photo!!!");
        fs::last_write_time(docs / "other.jpg", fs::last_write_time(docs / "aside.jpg"));
        fs::rename(docs / "other.jpg", original);
        return own(file);
    };

    const auto result = moveOriginalsToTrash({record}, routes);
    const std::string changed = "\u201Cphoto.jpg\u201D wasn't moved to the Trash because it has changed.";
    // Counted under `failed` and not `changed`: the record still matched when it was checked, and
    // the difference showed only while a route was at work.
    EXPECT_EQ(result, (TrashResult{.failed = 1, .error = changed, .failedFiles = {record}}));
    EXPECT_EQ(result.summary(), "1 couldn't be moved to the Trash (" + changed + ")");
    EXPECT_EQ(readFile(original), "another photo!!!");
    // The shared photo is not followed to its new name either; both files stay where they are.
    EXPECT_EQ(readFile(docs / "aside.jpg"), "the shared photo");
    EXPECT_EQ(trashEntries(), 0u);
    EXPECT_EQ(trashLog().back(), "trash: failed photo.jpg: " + changed);
}

TEST_F(MoveToTrashTest, ADesktopThatDoesNotAnswerSkipsThePlainMoveButNotTheRetry) {
    const auto original = docs / "slow.jpg";
    writeFile(original, "slow");
    int plainMoves = 0;
    int ownCalls = 0;
    auto routes = real;
    // The first call is refused so that the desktop is asked, and the second is let through as the
    // retry that moves the file.
    routes.ownTrash = [&, own = real.ownTrash](const PinnedFile& file) {
        if (++ownCalls == 1) refuse(file, EROFS);
        return own(file);
    };
    routes.desktopTrash = [](const PinnedFile& file) { throw TrashError::desktopTimedOut(file.path(), 30); };
    // Counts and then really moves, so a plain move made by mistake would still give one trashed
    // file; the counter is what exposes it.
    routes.homeTrashFolder = [&](const PinnedFile& file) {
        ++plainMoves;
        return real.homeTrashFolder(file);
    };

    EXPECT_EQ(moveOriginalsToTrash({recordOf(original)}, routes).trashed, 1);
    EXPECT_EQ(plainMoves, 0);
    const auto log = trashLog();
    // An assertion, since the lines after it read the log by index.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_TRUE(log[1].starts_with("trash: plain move failed for slow.jpg: TrashError desktopTimedOut \u2190 POSIX " +
                                   std::to_string(ETIMEDOUT) + "; readable=true"))
        << log[1];
    EXPECT_EQ(log[2], "trash: coordinated move worked for slow.jpg");
    EXPECT_TRUE(isListed(original));
}

TEST_F(MoveToTrashTest, FailuresKeepTheFirstErrorAndAnyPermissionRefusal) {
    const auto first = docs / "first.jpg";
    const auto second = docs / "second.jpg";
    writeFile(first, "1");
    writeFile(second, "2");
    // In the order own, desktop, home folder. Both files fail on every route, but EACCES comes up
    // only for the second file and only from our own route; its plain move reports EIO.
    const TrashRoutes refusing{
        [&](const PinnedFile& file) -> fs::path { refuse(file, file.path() == first ? EIO : EACCES); },
        [](const PinnedFile& file) { throw TrashError::desktopRefused(file.path(), "no"); },
        [](const PinnedFile& file) -> fs::path { refuse(file, EIO); },
    };
    const std::vector<OriginalFile> records{recordOf(first), recordOf(second)};

    const auto result = moveOriginalsToTrash(records, refusing);
    const std::string firstError = "\u201Cfirst.jpg\u201D couldn't be moved to the Trash: Input/output error.";
    // The error text stays that of the first file, while permissionDenied comes from the second:
    // one refusal anywhere in the list is enough to set it.
    EXPECT_EQ(result,
              (TrashResult{.failed = 2, .error = firstError, .failedFiles = records, .permissionDenied = true}));
    // Once permission is the cause, the summary gives that explanation for all the failures in
    // place of the first error's text.
    EXPECT_EQ(result.summary(),
              "2 couldn't be moved to the Trash because the system hasn't allowed Kestrum Uploader to access that "
              "folder");
    EXPECT_TRUE(result.permissionAdvice());
    EXPECT_EQ(readFile(first), "1");
    EXPECT_EQ(readFile(second), "2");

    // The same routes with the first file alone never meet EACCES, so the plain error text returns
    // and there is no advice to give.
    const auto only = moveOriginalsToTrash({records[0]}, refusing);
    EXPECT_FALSE(only.permissionDenied);
    EXPECT_EQ(only.summary(), "1 couldn't be moved to the Trash (" + firstError + ")");
    EXPECT_FALSE(only.permissionAdvice());
}

// A copy into the Trash that finds no room, by the Trash's own check or because
// the disk filled during it, is the only one made for that original: neither the
// desktop's route nor the plain move nor the retry copies it again.
TEST_F(MoveToTrashTest, ACopyThatFoundNoRoomIsNotMadeAgainByAnotherRoute) {
    const auto original = docs / "clip.mov";
    writeFile(original, "a long clip");
    // `ownError` builds the error from the pinned file because its message needs the path, which
    // is known only inside the route.
    struct Case {
        std::string what;
        std::function<TrashError(const PinnedFile&)> ownError;
        std::string error;
    };
    const Case cases[] = {
        {"no room by the check", [](const PinnedFile& file) { return TrashError::noSpace(file.path(), 70'000'000, 1); },
         "\u201C" "clip.mov\u201D wasn't moved to the Trash: copying it there needs 70 MB of free space on the "
         "Trash's disk, and 1 byte is free."},
        {"the disk filled", [](const PinnedFile& file) { return TrashError::cannotMove(file.path(), ENOSPC); },
         "\u201C" "clip.mov\u201D couldn't be moved to the Trash: No space left on device."},
        {"the quota ran out", [](const PinnedFile& file) { return TrashError::cannotMove(file.path(), EDQUOT); },
         "\u201C" "clip.mov\u201D couldn't be moved to the Trash: Disk quota exceeded."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh counters for each case. The original itself is used again, since no case may move
        // it.
        int own = 0, desktop = 0, plain = 0;
        // The plain route would really move the file and the desktop one would report success
        // without doing anything, so a call to either shows in the result as well as in its
        // counter.
        const TrashRoutes routes{
            [&](const PinnedFile& file) -> fs::path {
                ++own;
                throw c.ownError(file);
            },
            [&](const PinnedFile&) { ++desktop; },
            [&](const PinnedFile& file) -> fs::path {
                ++plain;
                return real.homeTrashFolder(file);
            },
        };
        const auto record = recordOf(original);
        const auto result = moveOriginalsToTrash({record}, routes);
        EXPECT_EQ(result, (TrashResult{.failed = 1, .error = c.error, .failedFiles = {record}}));
        // Exactly one call: the first attempt was made and the retry was not.
        EXPECT_EQ(own, 1);
        EXPECT_EQ(desktop, 0);
        EXPECT_EQ(plain, 0);
        EXPECT_EQ(readFile(original), "a long clip");
        EXPECT_EQ(trashLog().back(), "trash: failed clip.mov: " + c.error);
    }
    EXPECT_EQ(trashEntries(), 0u);
}

TEST_F(MoveToTrashTest, NothingToMoveSaysNothing) {
    // Called without routes, so the default ones are used. An empty list gives a result equal to a
    // default one, no summary at all rather than an empty one, and not a single log line.
    const auto result = moveOriginalsToTrash({});
    EXPECT_EQ(result, TrashResult{});
    EXPECT_FALSE(result.summary());
    EXPECT_TRUE(trashLog().empty());
}

// As an ordinary user, an original in a folder they may not change fails on
// every route with a permission refusal and stays; one in a folder they may not
// even open is not "gone" but fails the same way.
const testing::ChildBody readOnlyMove("MoveToTrashPermission.readOnly", [](const nlohmann::json& given) {
    using testing::check;
    // value() throws if the JSON does not parse into a record, so a bad hand-over ends the child
    // instead of testing an empty record.
    const auto record = [&](const char* key) {
        return OriginalFile::fromJson(given.at(key), DateForm::iso8601).value();
    };
    const TrashHome trashHome(given.at("home").get<std::string>());
    const auto hiddenRecord = record("hidden");
    // Comes first, because the next check compares the whole trash log, which the second move
    // would lengthen.
    const auto unreachable = moveOriginalsToTrash({hiddenRecord});
    check(unreachable.failed == 1 && unreachable.missing == 0 && unreachable.permissionDenied &&
              unreachable.failedFiles == std::vector{hiddenRecord},
          "unreachable counts");
    // A single line: a file that cannot be reached fails before any route is logged as refusing
    // it.
    check(loggedMessagesStartingWith("trash: ") ==
              std::vector<std::string>{"trash: failed clip.mov: \u201Cclip.mov\u201D couldn't be moved to the "
                                       "Trash: Permission denied."},
          "unreachable log");

    const auto originalRecord = record("original");
    const auto result = moveOriginalsToTrash({originalRecord});
    check(result.failed == 1 && result.permissionDenied && result.failedFiles == std::vector{originalRecord},
          "counts");
    check(result.error == "\u201Cphoto.jpg\u201D couldn't be moved to the Trash: Permission denied.",
          "error: " + result.error.value_or("none"));
    check(result.summary() ==
              "1 couldn't be moved to the Trash because the system hasn't allowed Kestrum Uploader to access "
              "that folder",
          "summary");
    // Picks out just the plain-move line; the other lines of this second move are not compared
    // here.
    const auto log = loggedMessagesStartingWith("trash: plain move failed for photo.jpg: ");
    // The file itself is writable and still not deletable, because removing a name needs write
    // access to the folder it is in. POSIX 13 is EACCES.
    check(log.size() == 1 && log[0].ends_with(": TrashError cannotMove \u2190 POSIX 13; readable=true "
                                              "writable=true deletable=false parentWritable=false "
                                              "immutable=false owner=" + testing::ordinaryUser().name +
                                              " xattrs=[none]"),
          "log: " + (log.empty() ? std::string("none") : log[0]));
});

TEST(MoveToTrashPermission, ReadOnlyFolderFailsAsAPermissionRefusal) {
    TempDir dir;
    const auto [home, folder, original] = testing::makeReadOnlyFolderForOrdinaryUser(dir.path());
    const auto hidden = dir / "closed" / "clip.mov";
    writeFile(hidden, "closed to all");
    // Taken while the folder is still open: reading the size and time needs search permission on
    // the folder, which the chmod below takes away.
    const auto hiddenRecord = recordOf(hidden);
    ::chmod(hidden.parent_path().c_str(), 0);

    // The records cross to the child as JSON. The date form has to be the one that the child's
    // fromJson names, ISO 8601 on both sides.
    EXPECT_TRUE(testing::runAsOrdinaryUser(readOnlyMove, {{"home", home},
                                                         {"original", recordOf(original).toJson(DateForm::iso8601)},
                                                         {"hidden", hiddenRecord.toJson(DateForm::iso8601)}}));
    ::chmod(hidden.parent_path().c_str(), 0700);
    // Both files are read from here, after the closed folder has been opened again, to show that
    // the failed moves left their content alone.
    EXPECT_EQ(readFile(original), "keep me");
    EXPECT_EQ(readFile(hidden), "closed to all");
}

// The same fixture with a second file system mounted under its temporary folder. The inherited
// `dir` is built before `mount` and destroyed after it, so the mount point exists for as long as
// the mount does.
class MoveToTrashOnAnotherVolume : public MoveToTrashTest {
protected:
    testing::PrivateTmpfs mount{dir / "volume"};
    // Refers to a value inside `mount`, so it must be declared after it.
    const fs::path& volume = mount.folder();

    void SetUp() override {
        // Skipping in SetUp keeps the test body from running; without the mount, the files would
        // land on the same file system and no copy would be needed.
        if (mount.unavailable()) GTEST_SKIP() << *mount.unavailable();
    }
};

// Our own Trash puts it in the volume's Trash; the plain move copies it into the
// home Trash and only then removes it. trash-cli finds both.
TEST_F(MoveToTrashOnAnotherVolume, OriginalsOnAnotherFileSystemReachATrashThatTrashCliRestoresFrom) {
    auto plainMove = real;
    plainMove.ownTrash = [](const PinnedFile& file) -> fs::path { refuse(file, EROFS); };
    plainMove.desktopTrash = [](const PinnedFile& file) { throw TrashError::desktopRefused(file.path(), ""); };
    // 200,000 bytes, compared whole after the copy and again after the restore, so a copy cut
    // short would show.
    const std::string content(200'000, 'v');
    const auto byOwn = volume / "camera" / "IMG_1.jpg";
    const auto byPlainMove = volume / "camera" / "IMG_2.jpg";
    writeFile(byOwn, content);
    writeFile(byPlainMove, content);

    EXPECT_EQ(moveOriginalsToTrash({recordOf(byOwn)}, real).trashed, 1);
    // The volume's own Trash folder carries the user's id in its name, and the file gets there
    // without leaving its file system.
    EXPECT_TRUE(fs::exists(volume / (".Trash-" + std::to_string(::getuid())) / "files" / "IMG_1.jpg"));
    EXPECT_EQ(moveOriginalsToTrash({recordOf(byPlainMove)}, plainMove).trashed, 1);
    EXPECT_EQ(readFile(home.homeTrash() / "files" / "IMG_2.jpg"), content);

    for (const auto& original : {byOwn, byPlainMove}) {
        EXPECT_FALSE(fs::exists(original));
        EXPECT_TRUE(isListed(original)) << original;
        ASSERT_TRUE(testing::trashRestore(original)) << original;
        EXPECT_EQ(readFile(original), content);
    }
}

TEST(TrashErrors, PermissionRefusalsAreFoundAnywhereDownTheChain) {
    const fs::path file = "/x/photo.jpg";
    // Puts `outer` around `inner` and returns the pair as one pointer. throw_with_nested picks up
    // whichever exception is being handled, so `inner` has to be rethrown and caught first.
    const auto nested = [](const auto& outer, const std::exception_ptr& inner) {
        try {
            std::rethrow_exception(inner);
        } catch (...) {
            try {
                std::throw_with_nested(outer);
            } catch (const std::exception&) {
                // current_exception() here holds the outer error with the inner one attached. The
                // return at the end of the lambda is there for the compiler, since the code above
                // it leaves by this line.
                return std::current_exception();
            }
        }
        return std::exception_ptr();
    };
    const auto posix13 = std::make_exception_ptr(std::system_error(EACCES, std::generic_category()));
    struct Case {
        std::string what;
        std::exception_ptr error;
        bool denied;
        std::string chain;
    };
    // EACCES and EPERM count as refusals at any depth, EIO and EROFS do not: a read-only file
    // system is not a matter of permission. The chain text names the outermost error first.
    const Case cases[] = {
        {"EACCES", std::make_exception_ptr(TrashError::cannotMove(file, EACCES)), true,
         "TrashError cannotMove \u2190 POSIX 13"},
        {"EPERM", std::make_exception_ptr(TrashError::cannotMove(file, EPERM)), true,
         "TrashError cannotMove \u2190 POSIX 1"},
        {"EIO", std::make_exception_ptr(TrashError::cannotMove(file, EIO)), false,
         "TrashError cannotMove \u2190 POSIX 5"},
        {"no errno", std::make_exception_ptr(TrashError::changed(file)), false, "TrashError changed"},
        {"system error", posix13, true, "POSIX 13"},
        {"two levels down",
         nested(std::runtime_error("outer"), nested(TrashError::desktopRefused(file, "no"), posix13)), true,
         "outer \u2190 TrashError desktopRefused \u2190 POSIX 13"},
        {"EROFS below",
         nested(TrashError::changed(file), std::make_exception_ptr(TrashError::cannotMove(file, EROFS))), false,
         "TrashError changed \u2190 TrashError cannotMove \u2190 POSIX 30"},
    };
    // Rethrown to get a reference to the error itself, which is what both functions take, just as
    // a catch block in the program would have it.
    for (const auto& c : cases) {
        try {
            std::rethrow_exception(c.error);
        } catch (const std::exception& error) {
            EXPECT_EQ(isPermissionDenied(error), c.denied) << c.what;
            EXPECT_EQ(errorChainText(error), c.chain) << c.what;
        }
    }
}

TEST(TrashErrors, AccessDiagnosticsNameEveryFact) {
    // Only readable, owner and the attributes are set, so the four facts printed as false show the
    // defaults.
    FileAccessFacts facts;
    facts.readable = true;
    facts.owner = "admin";
    facts.extendedAttributes = {"user.xdg.origin.url"};
    EXPECT_EQ(fileAccessDiagnostics(facts),
              "readable=true writable=false deletable=false parentWritable=false immutable=false owner=admin "
              "xattrs=[user.xdg.origin.url]");

    TempDir dir;
    const auto file = dir / "tagged.jpg";
    writeFile(file, "x");
    // Not all file systems take user attributes. The check on hand-made facts has been done by
    // now, so skipping gives up only the part that needs a real file.
    if (::setxattr(file.c_str(), "user.one", "1", 1, 0) != 0 || ::setxattr(file.c_str(), "user.two", "2", 1, 0) != 0) {
        GTEST_SKIP() << "this file system keeps no user attributes";
    }
    const std::string owner = ::getpwuid(::geteuid())->pw_name;
    EXPECT_EQ(fileAccessDiagnostics(file), "readable=true writable=true deletable=true parentWritable=true "
                                           "immutable=false owner=" + owner + " xattrs=[user.one,user.two]");
    // A missing file is no error here: its own facts turn false and the owner becomes a question
    // mark, while the parent folder is still examined and found writable.
    EXPECT_EQ(fileAccessDiagnostics(dir / "missing.jpg"),
              "readable=false writable=false deletable=false parentWritable=true immutable=false owner=? "
              "xattrs=[none]");
}

TEST(TrashResultSummary, SaysWhatHappenedInOneLine) {
    struct Case {
        TrashResult result;
        std::optional<std::string> summary;
    };
    // Parts with a count of zero are left out and the rest come in a fixed order: trashed,
    // changed, missing, failed. The wording follows the number, "it was" for 1 and "they were" for
    // 2. In the last row the permission text takes the place of "Disk full".
    const Case cases[] = {
        {{}, std::nullopt},
        {{.trashed = 1}, "1 original file moved to the Trash"},
        {{.trashed = 2, .changed = 1, .missing = 1},
         "2 original files moved to the Trash; 1 kept because it was changed after sharing; 1 already gone"},
        {{.changed = 2}, "2 kept because they were changed after sharing"},
        {{.missing = 1}, "1 already gone"},
        {{.failed = 1, .error = "Disk full"}, "1 couldn't be moved to the Trash (Disk full)"},
        {{.failed = 3}, "3 couldn't be moved to the Trash"},
        {{.trashed = 1, .failed = 1, .error = "Disk full", .permissionDenied = true},
         "1 original file moved to the Trash; 1 couldn't be moved to the Trash because the system hasn't allowed "
         "Kestrum Uploader to access that folder"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.result.summary(), c.summary);
    EXPECT_EQ((TrashResult{.failed = 1, .permissionDenied = true}.permissionAdvice()),
              "Give your account write access to that folder, then choose Try Again in the Kestrum menu.");
}

}  // namespace
}  // namespace kestrum
