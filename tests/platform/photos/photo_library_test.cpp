/*
 * Tests the folder-based photo library from its inputs up: the folders named in user-dirs.dirs,
 * the capture date and size read from single files, then lookup, index refresh, deletion and
 * access on a complete library. The fixture builds a home with four assets and some decoys before
 * each of its tests, and library() makes a fresh FolderPhotoLibrary over it. What one instance
 * learned therefore reaches the next through the saved index. Expected times are in UTC, while the
 * photos carry local times, with or without an offset.
 */
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/files/pinned_file.h"
#include "platform/photos/capture_info.h"
#include "platform/photos/folder_photo_library.h"
#include "platform/photos/user_dirs.h"
#include "platform/system/time_text.h"
#include "platform/trash/trash_error.h"
#include "support/child_processes.h"
#include "support/ffmpeg_fixtures.h"
#include "support/photo_library_fixture.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"
#include "support/trash_fixture.h"

namespace kestrum {
namespace {

namespace fs = std::filesystem;
using testing::FakeDeletionConfirmation;
using testing::LibraryHome;
using testing::makePhoto;
using testing::makeVideo;
using testing::ScopedEnv;
using testing::TempDir;
using testing::writeFile;
using TimePoint = std::chrono::system_clock::time_point;

// The result is dereferenced unchecked, so the text has to be a valid ISO 8601 time.
TimePoint utc(const std::string& text) { return *parseIso8601(text); }

TEST(UserDirs, ReadsTheFileAsXdgUserDirDoes) {
    const fs::path home = "/home/ann";
    struct Case {
        std::string text;
        std::optional<fs::path> pictures;
    };
    // The last assignment wins, a trailing slash is dropped, and $HOME counts only as a whole
    // name, so $HOMEWORK/x gives no folder.
    const Case cases[] = {
        {"XDG_PICTURES_DIR=\"$HOME/Pictures\"\n", home / "Pictures"},
        {"XDG_PICTURES_DIR=\"/data/Photos/\"", fs::path("/data/Photos")},
        {"  XDG_PICTURES_DIR=\"$HOME/Bilder\"\n", home / "Bilder"},
        {"XDG_PICTURES_DIR=$HOME/Unquoted\n", home / "Unquoted"},
        {"XDG_PICTURES_DIR=\"$HOME/My \\\"Best\\\" Photos\"\n", home / "My \"Best\" Photos"},
        {"XDG_PICTURES_DIR=\"$HOME/First\"\nXDG_PICTURES_DIR=\"$HOME/Second\"\n", home / "Second"},
        {"XDG_PICTURES_DIR=\"$HOME/\"\n", std::nullopt},   // the home folder: none
        {"XDG_PICTURES_DIR=\"$HOME\"\n", std::nullopt},
        {"XDG_PICTURES_DIR=\"Pictures\"\n", std::nullopt},  // relative: ignored
        {"XDG_PICTURES_DIR=\"$HOMEWORK/x\"\n", std::nullopt},
        {"XDG_PICTURES_DIR=\"$HOME/Open\n", std::nullopt},  // no closing quote
        {"# XDG_PICTURES_DIR=\"$HOME/Commented\"\n", std::nullopt},
        {"XDG_VIDEOS_DIR=\"$HOME/Videos\"\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UserDirs::parse(c.text, "PICTURES", home), c.pictures) << c.text;
    }

    TempDir dir;
    // Both variables point into the temp folder, which keeps the user's real home and
    // configuration out of the lookup. The first lookup must come before the file is written.
    const ScopedEnv homeEnv("HOME", (dir / "home").string());
    const ScopedEnv configEnv("XDG_CONFIG_HOME", (dir / "config").string());
    EXPECT_EQ(UserDirs::folder("VIDEOS"), std::nullopt);  // no file
    writeFile(dir / "config" / "user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/Filme\"\n");
    EXPECT_EQ(UserDirs::folder("VIDEOS"), dir / "home" / "Filme");
}

TEST(CaptureInfo, ReadsPhotosAndVideosWrittenByExiftoolAndFfmpeg) {
    // Dates without an offset are read in this zone: 08:30 in May is two hours ahead of UTC and
    // gives 06:30, while 18:00 in December is one hour ahead and gives 17:00.
    const ScopedEnv zone("TZ", "Europe/Berlin");
    TempDir dir;
    struct Case {
        std::string name;
        std::vector<std::string> tags;
        std::optional<std::string> date;
        bool exact;
        int width, height;
    };
    // A date is exact only with an offset, and the offset of the original date beats the general
    // one: 08:30 at +09:00 is 23:30 the day before, where +01:00 would have given 07:30.
    // Orientation 6 is a quarter turn, so 64 x 48 is reported as 48 x 64.
    const Case photos[] = {
        {"offset.jpg", {"-DateTimeOriginal=2024:05:01 08:30:00", "-OffsetTimeOriginal=+02:00"},
         "2024-05-01T06:30:00Z", true, 64, 48},
        {"general-offset.jpg", {"-DateTimeOriginal=2024:05:01 08:30:00", "-OffsetTime=-03:00"},
         "2024-05-01T11:30:00Z", true, 64, 48},
        {"both-offsets.jpg",
         {"-DateTimeOriginal=2024:05:01 08:30:00", "-OffsetTimeOriginal=+09:00", "-OffsetTime=+01:00"},
         "2024-04-30T23:30:00Z", true, 64, 48},
        {"local.jpg", {"-DateTimeOriginal=2024:05:01 08:30:00"}, "2024-05-01T06:30:00Z", false, 64, 48},
        // Other dates are not the capture date.
        {"digitized-only.jpg", {"-CreateDate=2024:05:01 08:30:00", "-ModifyDate=2024:05:01 08:30:00"},
         std::nullopt, false, 64, 48},
        {"turned.jpg", {"-DateTimeOriginal=2023:12:24 18:00:00", "-Orientation#=6"}, "2023-12-24T17:00:00Z", false,
         48, 64},
        {"plain.jpg", {}, std::nullopt, false, 64, 48},
    };
    for (const auto& c : photos) {
        SCOPED_TRACE(c.name);
        makePhoto(dir / c.name, 64, 48, c.tags);
        const auto info = CaptureInfo::ofPhoto(dir / c.name);
        EXPECT_EQ(info.date ? std::optional<std::string>(iso8601Text(*info.date)) : std::nullopt, c.date);
        EXPECT_EQ(info.dateIsExact, c.exact);
        EXPECT_EQ(info.pixelWidth, c.width);
        EXPECT_EQ(info.pixelHeight, c.height);
    }

    makeVideo(dir / "clip.mp4", 64, 48, "2024-05-01T06:30:00Z");
    EXPECT_EQ(CaptureInfo::ofVideo(dir / "clip.mp4"), (CaptureInfo{utc("2024-05-01T06:30:00Z"), true, 64, 48}));
    fs::copy_file(dir / "clip.mp4", dir / "turned.mp4");
    // Only the copy is turned, so its expected sides are swapped while the date stays that of
    // clip.mp4.
    testing::setQuarterTurn(dir / "turned.mp4");
    EXPECT_EQ(CaptureInfo::ofVideo(dir / "turned.mp4"), (CaptureInfo{utc("2024-05-01T06:30:00Z"), true, 48, 64}));
    makeVideo(dir / "undated.mp4", 64, 48, std::nullopt);
    EXPECT_EQ(CaptureInfo::ofVideo(dir / "undated.mp4"), (CaptureInfo{std::nullopt, false, 64, 48}));

    writeFile(dir / "not-a-photo.jpg", "plain text");
    // Content that cannot be read yields a default CaptureInfo and no exception.
    EXPECT_EQ(CaptureInfo::ofPhoto(dir / "not-a-photo.jpg"), CaptureInfo{});
    EXPECT_EQ(CaptureInfo::ofVideo(dir / "not-a-photo.jpg"), CaptureInfo{});
}

class FolderPhotoLibraryTest : public ::testing::Test {
protected:
    TempDir dir;
    // Built from dir, so it must be declared after it: members are constructed in order of
    // declaration and destroyed in reverse.
    LibraryHome home{dir / "home"};
    FakeDeletionConfirmation yes{true};

    // Two photos taken a minute apart, one in a sub-folder, a video, a photo
    // without a date; and files that are not assets.
    void SetUp() override {
        makePhoto(home.pictures() / "IMG_0001.jpg", 64, 48,
                  {"-DateTimeOriginal=2024:05:01 08:30:00", "-OffsetTimeOriginal=+02:00"});
        makePhoto(home.pictures() / "2024" / "IMG_0002.JPG", 40, 30,
                  {"-DateTimeOriginal=2024:05:01 08:31:00", "-OffsetTimeOriginal=+02:00"});
        makePhoto(home.pictures() / "scan.jpg", 32, 32);
        makeVideo(home.videos() / "MOV_0003.mp4", 64, 48, "2024-05-01T06:30:30Z");
        writeFile(home.pictures() / "notes.txt", "not a photo");
        // Its time, 06:30:10 UTC, falls inside ranges the tests search, so following the link
        // would put an extra image into their results.
        makePhoto(dir / "elsewhere.jpg", 16, 16, {"-DateTimeOriginal=2024:05:01 08:30:10", "-OffsetTime=+02:00"});
        fs::create_symlink(dir / "elsewhere.jpg", home.pictures() / "link.jpg");
        // This link leads to the temp folder, which holds the home folder too, so a scan that
        // followed it could come back round to where it began.
        fs::create_directory_symlink(dir.path(), home.pictures() / "linked-folder");
    }

    // Deletion consults the confirmation later on, so it must outlive the returned library. Each
    // call makes a new instance, which lets a test see what the saved index carries over.
    std::unique_ptr<FolderPhotoLibrary> library(DeletionConfirmation& confirmation) {
        auto made = FolderPhotoLibrary::forUser(confirmation);
        EXPECT_TRUE(made);
        return made;
    }

    static std::vector<std::string> names(const std::vector<LibraryAsset>& assets) {
        std::vector<std::string> out;
        for (const auto& asset : assets) out.push_back(asset.originalFileName);
        return out;
    }
};

TEST_F(FolderPhotoLibraryTest, FindsAssetsByIdentifierAndByWhenTheyWereTaken) {
    const auto photos = library(yes);
    EXPECT_EQ(photos->folders(), (std::vector<fs::path>{home.pictures(), home.videos()}));
    EXPECT_EQ(photos->authorizationStatus(), LibraryAuthorization::authorized);

    const auto first = photos->asset((home.pictures() / "IMG_0001.jpg").string());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->mediaType, LibraryMediaType::image);
    EXPECT_EQ(first->creationDate, utc("2024-05-01T06:30:00Z"));
    EXPECT_TRUE(first->creationDateIsExact);
    EXPECT_EQ(first->pixelWidth, 64);
    EXPECT_EQ(first->pixelHeight, 48);
    EXPECT_EQ(first->originalFileName, "IMG_0001.jpg");
    EXPECT_EQ(first->size, static_cast<std::int64_t>(fs::file_size(home.pictures() / "IMG_0001.jpg")));

    const auto undated = photos->asset((home.pictures() / "scan.jpg").string());
    ASSERT_TRUE(undated);
    EXPECT_FALSE(undated->creationDate);
    // Paths that exist are still refused when they lead through a link, name a file that is no
    // photo or video, or lie outside the library's folders.
    EXPECT_FALSE(photos->asset((home.pictures() / "link.jpg").string()));
    EXPECT_FALSE(photos->asset((home.pictures() / "linked-folder" / "elsewhere.jpg").string()));
    EXPECT_FALSE(photos->asset((home.pictures() / "notes.txt").string()));
    EXPECT_FALSE(photos->asset((dir / "elsewhere.jpg").string()));

    const auto at = utc("2024-05-01T06:30:00Z");
    using std::chrono::seconds;
    struct Case {
        TimePoint from, to;
        LibraryMediaType type;
        std::vector<std::string> expected;
    };
    // The photos lie at 0 and +60 seconds and the video at +30. The second range ends one second
    // short of IMG_0002, and the third ends exactly on it. The last one covers almost 26 hours and
    // stops one second before the first photo. scan.jpg has no date and so appears in none of the
    // results.
    const Case cases[] = {
        // In path order: "2024/..." before "IMG...".
        {at - seconds(300), at + seconds(300), LibraryMediaType::image, {"IMG_0002.JPG", "IMG_0001.jpg"}},
        {at, at + seconds(59), LibraryMediaType::image, {"IMG_0001.jpg"}},  // the ends count
        {at + seconds(1), at + seconds(60), LibraryMediaType::image, {"IMG_0002.JPG"}},
        {at - seconds(300), at + seconds(300), LibraryMediaType::video, {"MOV_0003.mp4"}},
        {at + seconds(31), at + seconds(300), LibraryMediaType::video, {}},
        {at - seconds(93'600), at - seconds(1), LibraryMediaType::image, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(names(photos->assetsTaken(c.from, c.to, c.type)), c.expected);
    }
}

TEST_F(FolderPhotoLibraryTest, ASecondLibraryReadsOnlyWhatChangedSinceTheFirst) {
    const auto first = library(yes)->refresh();
    // Four assets present, four read for metadata, none gone, index saved. The second library
    // below reads nothing and has nothing to save.
    EXPECT_EQ(first, (PhotoLibraryIndex::Refresh{4, 4, 0, true}));
    EXPECT_TRUE(fs::exists(home.cacheFile()));
    EXPECT_EQ(fs::status(home.cacheFile().parent_path()).permissions(), fs::perms::owner_all);

    EXPECT_EQ(library(yes)->refresh(), (PhotoLibraryIndex::Refresh{4, 0, 0, false}));

    // A new date written into one photo, one video gone, one photo added.
    testing::runTool({"exiftool", "-q", "-overwrite_original", "-DateTimeOriginal=2020:01:01 00:00:00",
                      (home.pictures() / "scan.jpg").string()});
    fs::remove(home.videos() / "MOV_0003.mp4");
    makePhoto(home.pictures() / "new.jpg", 8, 8);
    const auto photos = library(yes);
    // Four again, as one asset went and one came. The two reads are scan.jpg, which was rewritten,
    // and new.jpg.
    EXPECT_EQ(photos->refresh(), (PhotoLibraryIndex::Refresh{4, 2, 1, true}));
    // scan.jpg had no date before, so a record kept from the old index would fail here.
    EXPECT_TRUE(photos->asset((home.pictures() / "scan.jpg").string())->creationDate);
    EXPECT_FALSE(photos->asset((home.videos() / "MOV_0003.mp4").string()));

    // An index that cannot be parsed counts as absent: the four assets are read anew.
    writeFile(home.cacheFile(), "{not json");
    EXPECT_EQ(library(yes)->refresh().metadataRead, 4);
}

// A file name is bytes: a photo whose name is not UTF-8 is found by its exact path,
// and the index is still saved (without it: it is read again each time).
TEST_F(FolderPhotoLibraryTest, APhotoWhoseNameIsNotUtf8IsFoundAndTheIndexSaved) {
    // The byte E9 followed by a dot is not valid UTF-8. The escape ends at the dot, which is no
    // hex digit.
    const auto latin1 = home.pictures() / "caf\xE9.jpg";
    makePhoto(latin1, 8, 8, {"-DateTimeOriginal=2024:05:01 08:30:00", "-OffsetTimeOriginal=+02:00"});
    EXPECT_EQ(library(yes)->refresh(), (PhotoLibraryIndex::Refresh{5, 5, 0, true}));
    const auto photos = library(yes);
    // The four other assets come from the saved index; the one with this name is read again.
    EXPECT_EQ(photos->refresh(), (PhotoLibraryIndex::Refresh{5, 1, 0, true}));
    const auto found = photos->asset(latin1.string());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->originalFileName, "caf\xE9.jpg");
    EXPECT_EQ(found->creationDate, utc("2024-05-01T06:30:00Z"));
}

TEST_F(FolderPhotoLibraryTest, DeletionAsksFirstAndTakesOnlyUnchangedAssetsToTheTrash) {
    FakeDeletionConfirmation no(false);
    const auto declining = library(no);
    const auto chosen = declining->assetsTaken(utc("2024-05-01T06:00:00Z"), utc("2024-05-01T07:00:00Z"),
                                               LibraryMediaType::image);
    ASSERT_EQ(chosen.size(), 2u);
    try {
        declining->deleteAssets(chosen);
        FAIL() << "expected userDeclined";
    } catch (const PhotoLibraryError& error) {
        EXPECT_EQ(error.code(), PhotoLibraryErrorCode::userDeclined);
    }
    ASSERT_EQ(no.asked().size(), 1u);
    // One question covers the entire selection, with the same assets in the same order.
    EXPECT_EQ(no.asked()[0], chosen);
    for (const auto& asset : chosen) EXPECT_TRUE(fs::exists(asset.identifier));

    const auto photos = library(yes);
    auto assets = photos->assetsTaken(utc("2024-05-01T06:00:00Z"), utc("2024-05-01T07:00:00Z"),
                                      LibraryMediaType::image);
    // The search returned dated images, so these two are added by path. The list is now IMG_0002,
    // IMG_0001, the video and scan.jpg, and the results below keep that order.
    assets.push_back(*photos->asset((home.videos() / "MOV_0003.mp4").string()));
    assets.push_back(*photos->asset((home.pictures() / "scan.jpg").string()));
    // Since they were found: one photo rewritten, the video gone.
    writeFile(home.pictures() / "2024" / "IMG_0002.JPG", "another picture now");
    fs::remove(home.videos() / "MOV_0003.mp4");

    // Assets fail one by one: the two altered since the search are reported with their reasons,
    // and the other two still go.
    const auto deletion = photos->deleteAssets(assets);
    EXPECT_EQ(deletion.removed, (std::vector<std::string>{(home.pictures() / "IMG_0001.jpg").string(),
                                                          (home.pictures() / "scan.jpg").string()}));
    ASSERT_EQ(deletion.failed.size(), 2u);
    EXPECT_EQ(deletion.failed[0].first, (home.pictures() / "2024" / "IMG_0002.JPG").string());
    EXPECT_EQ(deletion.failed[0].second.code(), TrashErrorCode::changed);
    EXPECT_EQ(deletion.failed[1].second.code(), TrashErrorCode::notFound);
    EXPECT_EQ(testing::readFile(home.pictures() / "2024" / "IMG_0002.JPG"), "another picture now");
    // The same instance must drop a deleted asset and not answer from what it found earlier.
    EXPECT_FALSE(photos->asset((home.pictures() / "IMG_0001.jpg").string()));

    // A removed file must be listed in the trash under its old path; its absence from the folder
    // would also hold after a plain unlink.
    const auto listing = testing::trashList(dir.path());
    for (const auto& removed : deletion.removed) {
        EXPECT_FALSE(fs::exists(removed));
        EXPECT_TRUE(std::any_of(listing.begin(), listing.end(),
                                [&](const auto& item) { return item.originalPath == removed; }))
            << removed;
    }
}

// Access counts as given while the folders can be read: checked as an ordinary
// user, for whom permissions apply.
const testing::ChildBody libraryAccess("FolderPhotoLibrary.access", [](const nlohmann::json& given) {
    // The body runs in a child process, so the folder comes in as JSON and a mismatch is reported
    // through testing::check, not through the test macros.
    const fs::path dir = given.at("dir").get<std::string>();
    const auto open = dir / "open";
    const auto closed = dir / "closed";
    FakeDeletionConfirmation yes(true);
    const auto status = [&](std::vector<fs::path> folders) {
        return FolderPhotoLibrary(std::move(folders), dir / "cache.json", yes, {}).authorizationStatus();
    };
    struct Case {
        std::vector<fs::path> folders;
        LibraryAuthorization expected;
    };
    // Missing folders do not count against access. Of those that exist, a mix of readable and
    // unreadable gives limited, and none readable gives denied. An empty list is authorized, as
    // nothing in it is refused.
    const Case cases[] = {
        {{open}, LibraryAuthorization::authorized},
        {{open, closed}, LibraryAuthorization::limited},
        {{closed}, LibraryAuthorization::denied},
        {{open, dir / "missing"}, LibraryAuthorization::authorized},
        {{}, LibraryAuthorization::authorized},
    };
    for (const auto& c : cases) {
        testing::check(status(c.folders) == c.expected,
                       "unexpected status for " + std::to_string(c.folders.size()) + " folders");
    }
});

// The child runs as another user, so the temp folder gets mode 0755 to let it reach open. Mode 0
// then shuts closed, which root could read regardless.
TEST(FolderPhotoLibrary, AccessFollowsWhetherTheFoldersCanBeRead) {
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    fs::create_directories(dir / "open");
    fs::create_directories(dir / "closed");
    ::chmod((dir / "closed").c_str(), 0);
    EXPECT_TRUE(testing::runAsOrdinaryUser(libraryAccess, {{"dir", dir.path()}}));
}

}  // namespace
}  // namespace kestrum
