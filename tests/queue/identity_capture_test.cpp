// What a hand-off records of each shared original for its removal after upload.
#include "queue/identity_capture.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/system/time_text.h"
#include "support/photo_library_fixture.h"
#include "support/temp_dir.h"

namespace kestrum {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::writeFile;

// Keeps the handed-off file (fileURL) apart from the original it came from (sourceURL), so a test
// can vary one while the other stays valid. Neither path is looked up on disk here, so missing and
// relative ones can be passed too.
UploadItem shared(const fs::path& file, std::optional<fs::path> source) {
    UploadItem item;
    item.id = Uuid::make();
    item.fileURL = file;
    item.name = file.filename().string();
    item.sourceURL = std::move(source);
    return item;
}

TEST(IdentityCapture, AnOriginalIsARegularFileOutsideTheTemporaryPlaces) {
    TempDir dir;
    const fs::path kept = dir / "kept";
    const fs::path temporary = dir / "tmp";
    writeFile(kept / "a.pdf", "12345");
    writeFile(temporary / "b.pdf", "b");
    writeFile(dir / "tmpfile" / "c.pdf", "c");  // shares only the beginning of a temporary place's name
    fs::create_symlink(kept / "a.pdf", kept / "link.pdf");
    fs::create_directories(kept / "folder");
    // Naming the places explicitly keeps the result independent of where the test folder lies.
    // With the desktop's own list, a test folder below /tmp could make the originals here count as
    // temporary.
    const IdentityCapture::TemporaryPlaces places{{temporary}, {}};

    // "kept/sub" is never created, so the system could not follow "sub/.." itself. The path has to
    // be resolved before the file is looked up.
    const auto found = IdentityCapture::original(shared(kept / "a.pdf", kept / "sub/../a.pdf"), places);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path, (kept / "a.pdf").string());  // ".." resolved
    EXPECT_EQ(found->size, 5);
    // File times may count from another epoch than system time, hence the conversion. The full
    // precision is kept because the value is compared twice: cut to seconds for the record, uncut
    // for the identity.
    const auto modified = std::chrono::file_clock::to_sys(fs::last_write_time(kept / "a.pdf"));
    EXPECT_EQ(found->modified, std::chrono::floor<std::chrono::seconds>(modified));  // as job.json keeps it
    // The identity is the file's own, to the nanosecond.
    struct stat info {};
    ASSERT_EQ(::stat((kept / "a.pdf").c_str(), &info), 0);
    ASSERT_TRUE(found->identity);
    EXPECT_EQ(found->identity->device, info.st_dev);
    EXPECT_EQ(found->identity->inode, info.st_ino);
    EXPECT_EQ(found->identity->modified, modified);
    // The change time arrives in two parts that have to be added: 10 s and 500 ns make
    // 10,000,000,500 ns. Unlike the modification time, it also moves when only the permissions
    // change.
    EXPECT_EQ(found->identity->changed.time_since_epoch(),
              std::chrono::seconds(info.st_ctim.tv_sec) + std::chrono::nanoseconds(info.st_ctim.tv_nsec));
    // A comparison of raw text would find "tmp" at the start of "tmpfile" and refuse this
    // original, so places have to be matched by whole path components.
    EXPECT_TRUE(IdentityCapture::original(shared(dir / "tmpfile/c.pdf", dir / "tmpfile/c.pdf"), places));

    // The handed-off file is the valid a.pdf in each row, so a refusal can only come from the
    // source. "kept/../tmp/b.pdf" shows that ".." must be resolved before the places are checked,
    // and link.pdf that the link itself counts, not the regular file it leads to.
    const struct {
        const char* what;
        std::optional<fs::path> source;
    } none[] = {
        {"no source (a copy)", std::nullopt},
        {"in a temporary place", temporary / "b.pdf"},
        {"below a temporary place by ..", kept / "../tmp/b.pdf"},
        {"a link", kept / "link.pdf"},
        {"a folder", kept / "folder"},
        {"missing", kept / "gone.pdf"},
        {"relative", fs::path("kept/a.pdf")},
    };
    for (const auto& c : none) {
        EXPECT_EQ(IdentityCapture::original(shared(kept / "a.pdf", c.source), places), std::nullopt) << c.what;
    }
}

TEST(IdentityCapture, TheTemporaryPlacesAreTheDesktopsOwn) {
    // A home folder below /tmp, as a guest session's (and a test's) is.
    const fs::path home = "/tmp/guest-x1/home";
    // The environment is set before the places are asked for, since they depend on these
    // variables.
    const ScopedEnv homeEnv("HOME", home.string());
    const ScopedEnv data("XDG_DATA_HOME", (home / ".local/share").string());
    const ScopedEnv cache("XDG_CACHE_HOME", (home / ".cache").string());
    const ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/4321");
    const ScopedEnv tmp("TMPDIR", (home / "t").string());
    const auto places = IdentityCapture::temporaryPlaces();

    // The rules nest: /tmp is temporary, the home folder below it is not, and t, .cache and a few
    // others inside that home are temporary again. So /tmp/guest-x1/a.jpg is held but home/a.jpg
    // is not. The test creates none of these files, so the answer has to come from the path alone.
    const struct {
        fs::path path;
        bool temporary;
    } cases[] = {
        {"/tmp/a.jpg", true},
        {"/tmp/guest-x1/a.jpg", true},
        {"/var/tmp/a.jpg", true},
        {"/dev/shm/a.jpg", true},
        {"/run/user/4321/doc/1a2b/a.jpg", true},  // the document portal
        {home / "t/a.jpg", true},
        {home / ".cache/thumbnails/a.png", true},
        {home / ".local/share/kestrum-uploader/Library/Caches/Shares/x/a.jpg", true},
        {home / ".var/app/org.example.Viewer/a.jpg", true},
        {home / "snap/viewer/common/a.jpg", true},
        {home / "a.jpg", false},
        {home / "Pictures/2024/a.jpg", false},
        {home / ".local/share/other/a.jpg", false},
        {home / "snapshots/a.jpg", false},  // only begins like a temporary place's name
        {"/srv/photos/a.jpg", false},
        {"/tmpfiles/a.jpg", false},
    };
    for (const auto& c : cases) EXPECT_EQ(places.hold(c.path), c.temporary) << c.path;
}

TEST(IdentityCapture, APhotoOrVideoIsMatchedByItsOwnMetadataOnly) {
    // Fixes the zone for photos that carry no offset. Berlin is at +02:00 on 1 May, so 08:30 there
    // is 06:30 UTC on any machine that runs the test.
    const ScopedEnv zone("TZ", "Europe/Berlin");
    TempDir dir;
    const fs::path library = dir / "Pictures";
    testing::makePhoto(dir / "IMG 1.final.jpg", 64, 48,
                       {"-DateTimeOriginal=2024:05:01 08:30:00", "-OffsetTimeOriginal=+02:00"});
    testing::makePhoto(dir / "local.jpg", 64, 48, {"-DateTimeOriginal=2024:05:01 08:30:00"});
    testing::makePhoto(dir / "undated.jpg", 64, 48);
    testing::makePhoto(library / "2024/in library.jpg", 64, 48);
    testing::makeVideo(dir / "clip.mov", 64, 48, "2024-05-01T06:30:00Z");
    writeFile(dir / "notes.txt", "notes");
    writeFile(dir / "noextension", "bytes");

    // No source is given in this test, so the match has to come from the handed-off file itself.
    const auto exact = IdentityCapture::photosMatch(shared(dir / "IMG 1.final.jpg", std::nullopt), {library});
    ASSERT_TRUE(exact);
    // Only the last extension is cut off; the earlier dot belongs to the name.
    EXPECT_EQ(exact->baseName, "IMG 1.final");
    EXPECT_EQ(iso8601Text(*exact->date), "2024-05-01T06:30:00Z");
    EXPECT_TRUE(exact->dateIsExact);
    EXPECT_FALSE(exact->isVideo);
    EXPECT_EQ(exact->pixelWidth, 64);
    EXPECT_EQ(exact->pixelHeight, 48);
    // The photo lies beside the library folder, not below it, so there is no asset to point to.
    EXPECT_EQ(exact->libraryAssetID, std::nullopt);

    const auto local = IdentityCapture::photosMatch(shared(dir / "local.jpg", std::nullopt), {library});
    ASSERT_TRUE(local && local->date);
    EXPECT_EQ(iso8601Text(*local->date), "2024-05-01T06:30:00Z");
    // The instant equals that of the first photo, but it rests on the machine's zone instead of a
    // recorded offset, so it must not pass as exact.
    EXPECT_FALSE(local->dateIsExact);

    // A file without a capture date gets none: its own times say nothing of when it was taken.
    const auto undated = IdentityCapture::photosMatch(shared(dir / "undated.jpg", std::nullopt), {library});
    // A missing date does not prevent a match; only the date stays empty.
    ASSERT_TRUE(undated);
    EXPECT_EQ(undated->date, std::nullopt);
    EXPECT_FALSE(undated->dateIsExact);

    const auto inLibrary =
        IdentityCapture::photosMatch(shared(library / "2024/in library.jpg", std::nullopt), {library});
    ASSERT_TRUE(inLibrary);
    // The ID is the full path of the file, not one relative to the library folder.
    EXPECT_EQ(inLibrary->libraryAssetID, (library / "2024/in library.jpg").string());

    const auto video = IdentityCapture::photosMatch(shared(dir / "clip.mov", std::nullopt), {library});
    ASSERT_TRUE(video);
    EXPECT_TRUE(video->isVideo);
    EXPECT_EQ(iso8601Text(*video->date), "2024-05-01T06:30:00Z");
    EXPECT_TRUE(video->dateIsExact);
    EXPECT_EQ(video->pixelWidth, 64);

    // Files that are neither photo nor video give no match at all, rather than one with empty
    // fields.
    EXPECT_EQ(IdentityCapture::photosMatch(shared(dir / "notes.txt", std::nullopt), {library}), std::nullopt);
    EXPECT_EQ(IdentityCapture::photosMatch(shared(dir / "noextension", std::nullopt), {library}), std::nullopt);
}

}  // namespace
}  // namespace kestrum
