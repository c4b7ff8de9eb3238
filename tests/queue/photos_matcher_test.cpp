/*
 * Runs findAsset against a folder library of generated photos and videos, checking both the asset
 * it picks and the line it logs. SetUp writes the media with capture dates grouped by day, and the
 * table in the test body holds records aimed at one group each. A known library identifier decides
 * first; otherwise the record's date opens a window of candidates, the name is tried within it,
 * and the exact moment together with the size comes last. Expected candidate counts depend on the
 * fixture's files, so adding or moving a file can change several rows.
 */
#include "queue/photos_matcher.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/photos/folder_photo_library.h"
#include "platform/system/time_text.h"
#include "support/logged_messages.h"
#include "support/photo_library_fixture.h"
#include "support/temp_dir.h"

namespace kestrum {
namespace {

namespace fs = std::filesystem;
using testing::makePhoto;
using testing::TempDir;
using testing::makeVideo;
using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;
using TimePoint = std::chrono::system_clock::time_point;

// The text has to parse, because the optional is dereferenced directly; the callers here pass
// literals in full UTC form.
TimePoint utc(const std::string& text) { return *parseIso8601(text); }

// "2024:05:01 06:30:00", as Exif writes a date.
std::string exifDate(TimePoint time) {
    // Positions 4 and 7 hold the dashes and 10 the T, so the layout must stay fixed for the edits
    // by index. The trailing Z is dropped because this Exif field carries no zone; photoTaken
    // writes the offset as a tag of its own.
    auto text = iso8601Text(time);  // "2024-05-01T06:30:00Z"
    text[4] = ':';
    text[7] = ':';
    text[10] = ' ';
    text.pop_back();
    return text;
}

// A photo whose capture date is `taken`, with its time-zone offset.
void photoTaken(const fs::path& file, int width, int height, TimePoint taken) {
    // The offset is zero because exifDate gives UTC digits; any other offset would shift the
    // capture moment away from `taken`.
    makePhoto(file, width, height, {"-DateTimeOriginal=" + exifDate(taken), "-OffsetTimeOriginal=+00:00"});
}

// Describes a photo of 64x48 by default, the size of most fixture pictures, so most rows can leave
// the size out. The fields are filled by position: name, date, exact flag, video flag, width,
// height, library identifier.
PhotosMatch record(std::string baseName, std::optional<TimePoint> date, bool exact,
                   std::optional<std::int64_t> width = 64, std::optional<std::int64_t> height = 48) {
    return PhotosMatch{std::move(baseName), date, exact, false, width, height, std::nullopt};
}

TEST(PhotosMatch, LogDescription) {
    const auto at = utc("2024-05-01T08:30:00Z");
    EXPECT_EQ(record("IMG_0042", at, true, 4032, 3024).logDescription(),
              "name=IMG_0042 date=2024-05-01T08:30:00Z exact=true photo 4032x3024");
    // With a width but no height, the height prints as 0, giving 1920x0.
    PhotosMatch video{"clip", std::nullopt, false, true, 1920, std::nullopt, "/home/ann/Videos/clip.mp4"};
    EXPECT_EQ(video.logDescription(),
              "name=clip date=none exact=false video 1920x0 libraryID=/home/ann/Videos/clip.mp4");
    // A missing width turns the whole size into "?", even with a height of 10. The 800 ms are cut
    // off, not rounded up to the next second.
    EXPECT_EQ(record("a", at + milliseconds(800), false, std::nullopt, 10).logDescription(),
              "name=a date=2024-05-01T08:30:00Z exact=false photo ?");
}

// One library made at test time, each group of cases on a day of its own (more
// than 52 hours from the next) so that no window reaches another group.
class PhotosMatcherTest : public ::testing::Test {
protected:
    // The order of these members matters: home lies inside dir, so dir must be constructed first
    // and destroyed last.
    TempDir dir;
    testing::LibraryHome home{dir / "home"};
    testing::FakeDeletionConfirmation yes{true};

    // Each step is 72 hours: day(0) is 2024-05-01T06:30:00Z and day(1) is 2024-05-04T06:30:00Z.
    static TimePoint day(int n) { return utc("2024-05-01T06:30:00Z") + hours(24 * 3 * n); }
    // The path doubles as the asset's identifier in this library, so the table can use it for
    // expected results and exclusions.
    std::string picture(const std::string& name) const { return (home.pictures() / name).string(); }
    std::string video(const std::string& name) const { return (home.videos() / name).string(); }

    void SetUp() override {
        // Identifier, exclusion.
        photoTaken(picture("a/IMG_A.jpg"), 64, 48, day(0));
        // Same file name in another folder, 30 s later: the answer left over when a/IMG_A.jpg is
        // excluded.
        photoTaken(picture("b/IMG_A.jpg"), 64, 48, day(0) + seconds(30));
        // Window edges; case and extension.
        photoTaken(picture("IMG_0042.JPG"), 64, 48, day(1) + seconds(250));
        // One second past the 300 s that an exact record dated day(1) reaches, while IMG_0042 at
        // 250 s is inside. An inexact record has a much wider window and sees both.
        photoTaken(picture("IMG_0043.jpg"), 64, 48, day(1) + seconds(301));
        // Scores: time, size penalty, ties.
        photoTaken(picture("a/IMG_B.jpg"), 64, 48, day(2) + seconds(10));
        photoTaken(picture("b/IMG_B.jpg"), 64, 48, day(2) + seconds(50));
        // Nearer in time but of another size. For a 64x48 record at day(2) it scores 10 + 60 = 70
        // against 50 for b/IMG_C.jpg, so the size penalty reverses the order.
        photoTaken(picture("a/IMG_C.jpg"), 32, 32, day(2) + seconds(10));
        photoTaken(picture("b/IMG_C.jpg"), 64, 48, day(2) + seconds(50));
        photoTaken(picture("a/IMG_D.jpg"), 64, 48, day(2) + seconds(20));
        // 20 s before day(2), as a/IMG_D.jpg is 20 s after it, so the scores are equal and the
        // visiting order decides.
        photoTaken(picture("b/IMG_D.jpg"), 64, 48, day(2) - seconds(20));
        // Same moment, exact.
        photoTaken(picture("DSC_1.jpg"), 64, 48, day(3));
        // Two at the same moment, and more names than the log keeps.
        photoTaken(picture("m/CAM_1.jpg"), 64, 48, day(4));
        // Swapped sides still count as the same size, so this picture and CAM_1 both fit a 64x48
        // record and make the match ambiguous.
        photoTaken(picture("m/CAM_2.jpg"), 48, 64, day(4));
        // These lie 30 to 80 s after day(4): inside the window, but not at the same moment. They
        // bring the group to eight candidates, two more than the six names a log line lists.
        for (int i = 3; i <= 8; ++i) {
            photoTaken(picture("m/CAM_" + std::to_string(i) + ".jpg"), 32, 32, day(4) + seconds(10 * i));
        }
        // Same moment, a whole number of quarter hours away.
        photoTaken(picture("PXL_1.jpg"), 64, 48, day(5));
        // Media type.
        makeVideo(video("MOV_1.mp4"), 64, 48, iso8601Text(day(6)));
        // Shares name, moment and size with the clip, which leaves the media type as the one
        // difference.
        photoTaken(picture("MOV_1.jpg"), 64, 48, day(6));
        // Only dates that are not the capture date: Exif's digitized and modified
        // dates, and the files' own times.
        makePhoto(picture("SCAN_1.jpg"), 64, 48,
                  {"-CreateDate=" + exifDate(day(7)), "-ModifyDate=" + exifDate(day(7))});
        makeVideo(video("undated.mp4"), 64, 48, std::nullopt);
        for (const auto& file : {picture("SCAN_1.jpg"), video("undated.mp4")}) {
            // The modification times equal the date of the records that look for these files, so a
            // lookup falling back to file times would find them and fail the last two rows. The
            // conversion is needed because last_write_time takes a file_clock time.
            fs::last_write_time(file, std::chrono::file_clock::from_sys(day(7)));
        }
    }
};

TEST_F(PhotosMatcherTest, FindsTheAssetByIdentifierNameTimeAndSize) {
    const auto library = FolderPhotoLibrary::forUser(yes);
    ASSERT_TRUE(library);
    // Both helpers take the record by value and return the changed copy, so a row can wrap
    // record(...) in place.
    const auto videoRecord = [](PhotosMatch match) {
        match.isVideo = true;
        return match;
    };
    const auto withID = [](PhotosMatch match, std::string id) {
        match.libraryAssetID = std::move(id);
        return match;
    };
    // Without a name match, one remaining asset must share the moment and the size: 0.8 s passes
    // and 1.5 s does not. An inexact record may also be off by whole quarter hours: 3,600.5 s is
    // four of them plus 0.5 s and passes, while 3,605 s leaves 5 s over and fails.
    struct Case {
        std::string what;
        PhotosMatch match;
        // Excluded assets can't be chosen but still count as candidates in the log, so the row
        // without a/IMG_D.jpg reports six as well.
        std::set<std::string> excluding;
        std::optional<std::string> expected;
        std::string logBefore;  // the log line is logBefore + the record's description + logAfter
        // For a miss in the window this holds the counts and the names seen, lower-cased and
        // without extension. An asset counts as "at the same moment" only if its size fits too, so
        // a record without a full size shows 0 even at 0.8 s.
        std::string logAfter;
    };
    const std::string a = picture("a/IMG_A.jpg");
    // Among assets of the right name the lowest score wins: seconds of distance, plus 60 if the
    // sizes differ. With a width but no height, both IMG_C copies pay the penalty, 10 + 60 = 70
    // against 50 + 60 = 110, and the nearer one still wins.
    const Case cases[] = {
        {"identifier alone", withID(record("other", std::nullopt, false, 10, 10), a), {}, a,
         "match by library ID: ", ""},
        {"identifier excluded: the window", withID(record("IMG_A", day(0), true), a), {a}, picture("b/IMG_A.jpg"),
         "match by name (2 candidates): ", ""},
        {"unknown identifier, no date", withID(record("IMG_A", std::nullopt, true), picture("gone.jpg")), {},
         std::nullopt, "no match (no date): ", ""},
        {"no date", record("IMG_A", std::nullopt, true), {}, std::nullopt, "no match (no date): ", ""},

        {"250 s, case and extension ignored", record("img_0042", day(1), true), {}, picture("IMG_0042.JPG"),
         "match by name (1 candidates): ", ""},
        {"301 s: outside the window", record("IMG_0043", day(1), true), {}, std::nullopt, "no match: ",
         " \u2014 1 candidates in window, 0 at the same moment, names seen: [\"img_0042\"]"},
        {"ten hours off, not exact", record("IMG_0043", day(1) + hours(10), false), {}, picture("IMG_0043.jpg"),
         "match by name (2 candidates): ", ""},

        {"nearer in time", record("IMG_B", day(2), true), {}, picture("a/IMG_B.jpg"), "match by name (6 candidates): ",
         ""},
        {"other size costs 60 s", record("IMG_C", day(2), true), {}, picture("b/IMG_C.jpg"),
         "match by name (6 candidates): ", ""},
        {"no size, no cost", record("IMG_C", day(2), true, std::nullopt, std::nullopt), {}, picture("a/IMG_C.jpg"),
         "match by name (6 candidates): ", ""},
        {"width without height costs 60 s everywhere", record("IMG_C", day(2), true, 64, std::nullopt), {},
         picture("a/IMG_C.jpg"), "match by name (6 candidates): ", ""},
        {"tie: first visited", record("IMG_D", day(2), true), {}, picture("a/IMG_D.jpg"),
         "match by name (6 candidates): ", ""},
        {"tie, first excluded", record("IMG_D", day(2), true), {picture("a/IMG_D.jpg")}, picture("b/IMG_D.jpg"),
         "match by name (6 candidates): ", ""},

        {"0.8 s, same size turned", record("export", day(3) + milliseconds(800), true, 48, 64), {},
         picture("DSC_1.jpg"), "match by exact time + size (1 candidates): ", ""},
        {"0.8 s, no size", record("export", day(3) + milliseconds(800), true, std::nullopt, std::nullopt), {},
         std::nullopt, "no match: ", " \u2014 1 candidates in window, 0 at the same moment, names seen: [\"dsc_1\"]"},
        {"0.8 s, width only", record("export", day(3) + milliseconds(800), true, 64, std::nullopt), {}, std::nullopt,
         "no match: ", " \u2014 1 candidates in window, 0 at the same moment, names seen: [\"dsc_1\"]"},
        {"1.5 s", record("export", day(3) + milliseconds(1500), true), {}, std::nullopt, "no match: ",
         " \u2014 1 candidates in window, 0 at the same moment, names seen: [\"dsc_1\"]"},

        {"two at the same moment", record("export", day(4) + milliseconds(500), true), {}, std::nullopt, "no match: ",
         " \u2014 8 candidates in window, 2 at the same moment, names seen: [\"cam_1\", \"cam_2\", \"cam_3\", "
         "\"cam_4\", \"cam_5\", \"cam_6\"]"},
        {"one of two excluded", record("export", day(4) + milliseconds(500), true), {picture("m/CAM_2.jpg")},
         picture("m/CAM_1.jpg"), "match by exact time + size (8 candidates): ", ""},

        {"3,600.5 s, not exact", record("shared", day(5) + milliseconds(3'600'500), false), {}, picture("PXL_1.jpg"),
         "match by exact time + size (1 candidates): ", ""},
        {"3,599.5 s, not exact", record("shared", day(5) - milliseconds(3'599'500), false), {}, picture("PXL_1.jpg"),
         "match by exact time + size (1 candidates): ", ""},
        {"3,605 s, not exact", record("shared", day(5) + seconds(3605), false), {}, std::nullopt, "no match: ",
         " \u2014 1 candidates in window, 0 at the same moment, names seen: [\"pxl_1\"]"},
        {"3,600.5 s, exact", record("shared", day(5) + milliseconds(3'600'500), true), {}, std::nullopt, "no match: ",
         " \u2014 0 candidates in window, 0 at the same moment, names seen: []"},

        {"a video", videoRecord(record("MOV_1", day(6), true)), {}, video("MOV_1.mp4"),
         "match by name (1 candidates): ", ""},
        {"a photo of the same name", record("MOV_1", day(6), true), {}, picture("MOV_1.jpg"),
         "match by name (1 candidates): ", ""},

        {"digitized date only", record("SCAN_1", day(7), true), {}, std::nullopt, "no match: ",
         " \u2014 0 candidates in window, 0 at the same moment, names seen: []"},
        {"video without creation time", videoRecord(record("undated", day(7), false)), {}, std::nullopt, "no match: ",
         " \u2014 0 candidates in window, 0 at the same moment, names seen: []"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Messages pile up over the loop, so the count taken here shows that one lookup adds
        // exactly one line.
        const auto before = testing::loggedMessages().size();
        const auto found = findAsset(*library, c.match, c.excluding);
        EXPECT_EQ(found ? std::optional(found->identifier) : std::nullopt, c.expected);
        const auto log = testing::loggedMessages();
        // An assertion rather than an expectation, because log.back() below needs a line that
        // belongs to this row.
        ASSERT_EQ(log.size(), before + 1);
        EXPECT_EQ(log.back(), c.logBefore + c.match.logDescription() + c.logAfter);
    }
}

}  // namespace
}  // namespace kestrum
