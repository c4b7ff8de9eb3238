/*
 * Exercises removePhotosMatches from the access check to the sentence shown to the user. Some
 * tests pass a confirmation object and let real pictures in a temporary home go to the Trash;
 * others pass a fake library that scripts access and deletion and records the calls. In both,
 * records are matched to assets one after another, an asset already chosen is not offered again,
 * and the chosen ones are deleted in a single request. The tests then compare the whole result,
 * its summary and the log, which keeps growing until a test empties it.
 */
#include "queue/photos_removal.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/system/app_paths.h"
#include "platform/system/time_text.h"
#include "platform/trash/trash_error.h"
#include "support/logged_messages.h"
#include "support/photo_library_fixture.h"
#include "support/temp_dir.h"
#include "support/trash_fixture.h"

namespace kestrum {
namespace {

namespace fs = std::filesystem;
using testing::FakeDeletionConfirmation;
using testing::loggedMessages;
using testing::readFile;
using testing::TempDir;
using TimePoint = std::chrono::system_clock::time_point;

// Shared by the records and the fake assets, so in the fake library the names are what tells
// assets apart.
const TimePoint kTaken = *parseIso8601("2024-05-01T06:30:00Z");

// Builds the expected value for a whole-result comparison, so a wrong count or flag fails along
// with a wrong error text.
PhotosRemovalResult outcome(int removed, int notFound, bool declined,
                            std::optional<std::string> error = std::nullopt) {
    PhotosRemovalResult result;
    result.removed = removed;
    result.notFound = notFound;
    result.declined = declined;
    result.error = std::move(error);
    return result;
}

// An exact 64x48 photo without a library identifier, which sends the lookup through the date
// window. Passing std::nullopt as the date makes a record that can't be matched.
PhotosMatch record(std::string baseName, std::optional<TimePoint> date = kTaken) {
    return PhotosMatch{std::move(baseName), date, true, false, 64, 48, std::nullopt};
}

// A library whose access and deletion a test decides; lookups find one asset
// per record name given to `assets`.
class FakePhotoLibrary : public PhotoLibrary {
public:
    // The status reported before access is requested; `after` is the answer to the request and
    // decides whether removal goes ahead.
    LibraryAuthorization before = LibraryAuthorization::authorized;
    LibraryAuthorization after = LibraryAuthorization::authorized;
    std::vector<LibraryAsset> assets;
    // Left empty, deletion succeeds for whatever was chosen. A test sets it to report failures or
    // to throw.
    std::function<LibraryDeletion(const std::vector<LibraryAsset>&)> onDelete;
    int requests = 0;
    int lookups = 0;
    // One entry per deletion request, so its size shows whether a request was made at all.
    std::vector<std::vector<LibraryAsset>> deletions;

    LibraryAuthorization authorizationStatus() const override { return before; }
    LibraryAuthorization requestAuthorization() override {
        ++requests;
        return after;
    }
    std::optional<LibraryAsset> asset(const std::string&) override { return std::nullopt; }
    // The bounds and the media type are ignored: each lookup gets the full list, and the matcher
    // has to choose by name and exclusion.
    std::vector<LibraryAsset> assetsTaken(LibraryAsset::TimePoint, LibraryAsset::TimePoint,
                                          LibraryMediaType) override {
        ++lookups;
        return assets;
    }
    LibraryDeletion deleteAssets(const std::vector<LibraryAsset>& chosen) override {
        // Recorded before onDelete runs, so a request that throws is still counted.
        deletions.push_back(chosen);
        if (onDelete) return onDelete(chosen);
        LibraryDeletion deletion;
        for (const auto& asset : chosen) deletion.removed.push_back(asset.identifier);
        return deletion;
    }
};

// Date, exactness and size equal those of record(), so an asset "A.jpg" fits record("A") by name
// and differs from its neighbours in nothing else that is matched.
LibraryAsset assetNamed(const std::string& name) {
    LibraryAsset asset;
    asset.identifier = "/home/ann/Pictures/" + name;
    asset.creationDate = kTaken;
    asset.creationDateIsExact = true;
    asset.pixelWidth = 64;
    asset.pixelHeight = 48;
    asset.originalFileName = name;
    return asset;
}

class PhotosRemovalTest : public ::testing::Test {
protected:
    // dir comes before home because home is created inside it and must be gone before dir is
    // removed.
    TempDir dir;
    testing::LibraryHome home{dir / "home"};

    // Drops the lookup lines by their prefixes and keeps the rest in order, so these tests don't
    // depend on the matcher's wording.
    std::vector<std::string> messagesNotFromTheMatcher() const {
        std::vector<std::string> messages;
        for (auto& message : loggedMessages()) {
            if (!message.starts_with("match by") && !message.starts_with("no match")) messages.push_back(message);
        }
        return messages;
    }
};

// Through the runner's entry: the user's Pictures folder, confirmed once, each
// asset chosen once, the removed ones in the Trash where trash-cli finds them.
TEST_F(PhotosRemovalTest, MatchedAssetsGoToTheTrashAfterOneConfirmation) {
    const auto first = home.pictures() / "a" / "IMG_1.jpg";
    const auto second = home.pictures() / "b" / "IMG_1.jpg";
    const auto other = home.pictures() / "IMG_9.jpg";
    for (const auto& file : {first, second}) {
        testing::makePhoto(file, 64, 48, {"-DateTimeOriginal=2024:05:01 06:30:00", "-OffsetTimeOriginal=+00:00"});
    }
    // Taken at the same moment as the others, but 32x32. The third IMG_1 record finds both copies
    // used up, and this size keeps it from taking IMG_9.jpg by time and size instead.
    testing::makePhoto(other, 32, 32, {"-DateTimeOriginal=2024:05:01 06:30:00", "-OffsetTimeOriginal=+00:00"});
    FakeDeletionConfirmation yes(true);

    // Three records of the same picture: two copies in the library, the third finds none.
    const auto result =
        removePhotosMatches({record("IMG_1"), record("IMG_1"), record("IMG_1"), record("nothing", std::nullopt)}, yes);
    // Two copies moved; the third IMG_1 record and the record without a date make up the two not
    // found.
    EXPECT_EQ(result, outcome(2, 2, false));
    EXPECT_EQ(result.summary(), "2 moved from your Pictures and Videos folders to the Trash; 2 couldn't be found in "
                                "your Pictures and Videos folders and were kept");
    // The assertions on the sizes guard the indexing below. The order also matters: equal scores
    // go to the first visited, so the copy in folder a is chosen before the one in b.
    ASSERT_EQ(yes.asked().size(), 1u);
    ASSERT_EQ(yes.asked()[0].size(), 2u);
    EXPECT_EQ(yes.asked()[0][0].identifier, first.string());
    EXPECT_EQ(yes.asked()[0][1].identifier, second.string());
    EXPECT_TRUE(fs::exists(other));
    const auto listing = testing::trashList(dir.path());
    for (const auto& removed : {first, second}) {
        EXPECT_FALSE(fs::exists(removed));
        EXPECT_TRUE(std::any_of(listing.begin(), listing.end(),
                                [&](const auto& item) { return item.originalPath == removed.string(); }));
    }
    EXPECT_EQ(messagesNotFromTheMatcher(),
              (std::vector<std::string>{"Photos access: before=authorized after=authorized",
                                        "deleted 2 items from the Pictures and Videos folders"}));
}

TEST_F(PhotosRemovalTest, DecliningRemovesNothingAndIsNotAnError) {
    const auto photo = home.pictures() / "IMG_1.jpg";
    testing::makePhoto(photo, 64, 48, {"-DateTimeOriginal=2024:05:01 06:30:00", "-OffsetTimeOriginal=+00:00"});
    FakeDeletionConfirmation no(false);

    // IMG_2 would fit this picture by time and size, but the first record has already taken it, so
    // IMG_2 counts as not found.
    const auto result = removePhotosMatches({record("IMG_1"), record("IMG_2")}, no);
    EXPECT_EQ(result, outcome(0, 1, true));
    // After a refusal the summary leaves out the record that wasn't found, although the result
    // still counts it.
    EXPECT_EQ(result.summary(), "Nothing was removed from your Pictures and Videos folders.");
    EXPECT_TRUE(fs::exists(photo));
    EXPECT_EQ(messagesNotFromTheMatcher().back(),
              "delete failed: PhotoLibraryError userDeclined The user declined to remove the items.");
}

// A picture rewritten between the lookup and the user's answer is another
// picture now: it stays, and the user learns why.
TEST_F(PhotosRemovalTest, AnAssetChangedBeforeTheMoveStaysAndIsReported) {
    const auto kept = home.pictures() / "IMG_1.jpg";
    const auto removed = home.pictures() / "IMG_2.jpg";
    for (const auto& file : {kept, removed}) {
        testing::makePhoto(file, 64, 48, {"-DateTimeOriginal=2024:05:01 06:30:00", "-OffsetTimeOriginal=+00:00"});
    }
    // Confirmation runs after the lookup and before the move, so rewriting the file here changes
    // it exactly in between.
    struct Rewriting : DeletionConfirmation {
        fs::path file;
        bool confirmDeletion(const std::vector<LibraryAsset>&) override {
            testing::writeFile(file, "edited since");
            return true;
        }
    } rewriting;
    rewriting.file = kept;

    const auto result = removePhotosMatches({record("IMG_1"), record("IMG_2")}, rewriting);
    const std::string why = "\u201CIMG_1.jpg\u201D wasn't moved to the Trash because it has changed.";
    // One picture still moved, so the result isn't marked as declined and the failure is reported
    // beside the success.
    EXPECT_EQ(result, outcome(1, 0, false, "1 couldn't be removed: " + why));
    EXPECT_EQ(result.summary(),
              "1 moved from your Pictures and Videos folders to the Trash; 1 couldn't be removed: " + why);
    EXPECT_EQ(readFile(kept), "edited since");
    EXPECT_FALSE(fs::exists(removed));
    const auto log = messagesNotFromTheMatcher();
    // Searches the whole log, so the test doesn't depend on where the failure line stands among
    // the others.
    EXPECT_NE(std::find(log.begin(), log.end(), "delete failed: TrashError changed " + why), log.end());
}

TEST(PhotosRemoval, AccessDecidesWhetherAnythingIsLookedUp) {
    TempDir dir;
    testing::LibraryHome home(dir / "home");
    const std::string refusal =
        "Kestrum Uploader isn't allowed to change your Pictures and Videos folders, so nothing was removed. Check "
        "that your account can open those folders.";
    struct Case {
        LibraryAuthorization before, after;
        PhotosRemovalResult expected;
        std::string log;
    };
    // The second status decides: limited access is enough to remove, denied and restricted are
    // not. On refusal all five records count as not found and the declined flag is set. The value
    // 7 matches no named status and has to be logged as a number.
    const Case cases[] = {
        {LibraryAuthorization::notDetermined, LibraryAuthorization::denied, outcome(0, 5, true, refusal),
         "Photos access: before=notDetermined after=denied"},
        {LibraryAuthorization::restricted, LibraryAuthorization::restricted, outcome(0, 5, true, refusal),
         "Photos access: before=restricted after=restricted"},
        {static_cast<LibraryAuthorization>(7), LibraryAuthorization::limited, outcome(5, 0, false),
         "Photos access: before=unknown(7) after=limited"},
        {LibraryAuthorization::notDetermined, LibraryAuthorization::authorized, outcome(5, 0, false),
         "Photos access: before=notDetermined after=authorized"},
    };
    const std::vector<PhotosMatch> records{record("A"), record("B"), record("C"), record("D"), record("E")};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.log);
        FakePhotoLibrary library;
        library.before = c.before;
        library.after = c.after;
        for (const auto* name : {"A.jpg", "B.jpg", "C.jpg", "D.jpg", "E.jpg"}) {
            library.assets.push_back(assetNamed(name));
        }
        const auto result = removePhotosMatches(records, library);
        EXPECT_EQ(result, c.expected);
        // Without access the library is not searched at all; with it there is one lookup per
        // record, but a single deletion request for the five assets.
        EXPECT_EQ(library.lookups, c.expected.declined ? 0 : 5);
        EXPECT_EQ(library.deletions.size(), c.expected.declined ? 0u : 1u);
        // The access line must come first, ahead of any matcher output. The size check keeps
        // front() from being called on an empty log.
        EXPECT_EQ(loggedMessages().size() >= 1 ? std::optional(loggedMessages().front()) : std::nullopt, c.log);
        if (c.expected.declined) {
            EXPECT_EQ(result.summary(), refusal);
        }
        // Empties the log so that the next case's access line is at the front again.
        testing::writeFile(*AppPaths::container() / AppPaths::kLogFile, "");
    }
}

TEST(PhotosRemoval, NothingFoundAndNothingToDoAskNothing) {
    TempDir dir;
    testing::LibraryHome home(dir / "home");
    FakePhotoLibrary library;

    // An empty list returns before access is requested or anything is logged. This has to be
    // checked before the second call, which adds to the same library counters and log.
    EXPECT_EQ(removePhotosMatches({}, library), PhotosRemovalResult{});
    EXPECT_EQ(library.requests, 0);
    EXPECT_TRUE(loggedMessages().empty());
    EXPECT_FALSE(PhotosRemovalResult{}.summary());

    const auto result = removePhotosMatches({record("A"), record("B")}, library);
    EXPECT_EQ(result, outcome(0, 2, false));
    EXPECT_EQ(result.summary(), "2 couldn't be found in your Pictures and Videos folders and were kept");
    // With nothing found there is no deletion request, so the user isn't asked to confirm an empty
    // list.
    EXPECT_TRUE(library.deletions.empty());
}

TEST(PhotosRemoval, AFailedRequestRemovesNothingAndSaysWhy) {
    TempDir dir;
    testing::LibraryHome home(dir / "home");
    FakePhotoLibrary library;
    // There is no asset for the record C used below. A and B are taken by then, so C can't match
    // one of them by time and size and counts as not found.
    library.assets = {assetNamed("A.jpg"), assetNamed("B.jpg")};
    struct Case {
        std::string what;
        std::function<LibraryDeletion(const std::vector<LibraryAsset>&)> onDelete;
        std::string error;
        std::string log;
    };
    const Case cases[] = {
        {"the request fails",
         [](const std::vector<LibraryAsset>&) -> LibraryDeletion {
             // The lambda only throws, so its return type has to be written out; it would
             // otherwise be deduced as void and not fit the std::function.
             throw TrashError::noTrash("A.jpg", EROFS);
         },
         "The items couldn't be removed from your Pictures and Videos folders: \u201CA.jpg\u201D couldn't be moved "
         "to the Trash because no Trash folder could be used: Read-only file system.",
         "delete failed: TrashError noTrash \u2190 POSIX 30 \u201CA.jpg\u201D couldn't be moved to the Trash because "
         "no Trash folder could be used: Read-only file system."},
        {"every move fails",
         [](const std::vector<LibraryAsset>& chosen) {
             LibraryDeletion deletion;
             for (const auto& asset : chosen) {
                 // The identifier is a full path, yet the expected messages show just the file
                 // name.
                 deletion.failed.emplace_back(asset.identifier, TrashError::cannotMove(asset.identifier, EIO));
             }
             return deletion;
         },
         "The items couldn't be removed from your Pictures and Videos folders: \u201CA.jpg\u201D couldn't be moved "
         "to the Trash: Input/output error.",
         "delete failed: TrashError cannotMove \u2190 POSIX 5 \u201CB.jpg\u201D couldn't be moved to the Trash: "
         "Input/output error."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        library.onDelete = c.onDelete;
        const auto result = removePhotosMatches({record("A"), record("B"), record("C")}, library);
        // When nothing could be moved, the result is marked as declined, whether the request threw
        // or each move failed. The error text replaces the counts in the summary.
        EXPECT_EQ(result, outcome(0, 1, true, c.error));
        EXPECT_EQ(result.summary(), c.error);
        // With several failures the error quotes the first, A.jpg, while each is logged in turn,
        // so the last line is about B.jpg.
        EXPECT_EQ(loggedMessages().back(), c.log);
    }
}

TEST(PhotosRemovalResultSummary, SaysWhatHappenedInOneLine) {
    struct Case {
        PhotosRemovalResult result;
        std::optional<std::string> summary;
    };
    // An empty result has no summary. Counts are joined with a semicolon and zero counts are left
    // out. A declined result gives its error text alone, or the fixed sentence if it has none,
    // whatever the number not found.
    const Case cases[] = {
        {{}, std::nullopt},
        {outcome(3, 1, false),
         "3 moved from your Pictures and Videos folders to the Trash; 1 couldn't be found in your Pictures and Videos "
         "folders and were kept"},
        {outcome(1, 0, false), "1 moved from your Pictures and Videos folders to the Trash"},
        {outcome(0, 2, true), "Nothing was removed from your Pictures and Videos folders."},
        {outcome(0, 5, true, "Not allowed."), "Not allowed."},
    };
    for (const auto& c : cases) EXPECT_EQ(c.result.summary(), c.summary);
}

}  // namespace
}  // namespace kestrum
