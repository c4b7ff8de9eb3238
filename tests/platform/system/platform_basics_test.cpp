/*
 * Covers the small platform helpers one by one: application folders, thread names, UUIDs, time
 * text, mapped files and the file type table. The tests share no state; those that depend on the
 * environment set the variables they need within a scope, and those that touch the disk use a
 * temporary folder.
 */
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>

#include "platform/files/file_types.h"
#include "platform/files/mapped_file.h"
#include "platform/files/read_only_file.h"
#include "platform/system/app_paths.h"
#include "platform/system/thread_name.h"
#include "platform/system/time_text.h"
#include "platform/system/uuid.h"
#include "support/temp_dir.h"

namespace kestrum {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

TEST(AppPaths, ContainerFollowsXdgAndIsPrivate) {
    TempDir dir;
    {
        ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
        auto container = AppPaths::container();
        ASSERT_TRUE(container);
        EXPECT_EQ(*container, dir / "data" / "kestrum-uploader");
        // The mask leaves only the permission bits, which must give the owner full access and
        // everyone else none.
        struct stat info {};
        ASSERT_EQ(stat(container->c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
    {
        ScopedEnv home("HOME", dir.path().string());
        // A relative path here is ignored, so the container falls back to .local/share under HOME.
        // The unset config variable falls back to .config in the same way.
        ScopedEnv data("XDG_DATA_HOME", "relative/ignored");
        ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
        EXPECT_EQ(AppPaths::container(), dir / ".local/share/kestrum-uploader");
        EXPECT_EQ(AppPaths::configHome(), dir / ".config");
    }
    {
        ScopedEnv data("XDG_DATA_HOME", (dir / "file").string());
        // A regular file now occupies the container's path, so no container can be returned.
        testing::writeFile(dir / "file" / "kestrum-uploader", "not a folder");
        EXPECT_FALSE(AppPaths::container());
    }
}

TEST(ThreadName, LongNamesKeepTheirFirstFifteenBytes) {
    for (const std::string name : {"kestrum.diag", "transcode.12345678901"}) {
        // A thread of its own keeps the runner's name unchanged. Linux allows 16 bytes including
        // the terminator, so "transcode.12345678901" becomes "transcode.12345", while
        // "kestrum.diag" fits whole.
        std::thread([&] {
            nameCurrentThread(name);
            char seen[32] = {};
            pthread_getname_np(pthread_self(), seen, sizeof seen);
            EXPECT_EQ(std::string(seen), name.substr(0, 15));
        }).join();
    }
}

TEST(Uuid, TextIsUpperCaseAndParsesBack) {
    const auto id = Uuid::make();
    const auto text = id.text();
    // 32 hexadecimal digits and four hyphens.
    EXPECT_EQ(text.size(), 36u);
    for (char c : text) EXPECT_FALSE(c >= 'a' && c <= 'f') << text;
    EXPECT_EQ(Uuid::parse(text), id);
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(Uuid::parse(lower), id);
    EXPECT_FALSE(Uuid::parse("not-a-uuid"));
    EXPECT_FALSE(Uuid::parse(text + "0"));
    EXPECT_NE(Uuid::make(), Uuid::make());
}

TEST(TimeText, FormatsUtcAndParsesOffsets) {
    using namespace std::chrono;
    const sys_seconds time = sys_days(year(2026) / March / 1) + hours(9) + minutes(15) + seconds(2);
    // The fraction is cut off, not rounded: 2.9 seconds print as 02.
    EXPECT_EQ(iso8601Text(time + milliseconds(900)), "2026-03-01T09:15:02Z");
    EXPECT_EQ(parseIso8601("2026-03-01T09:15:02Z"), time);
    // 11:15:02 at two hours ahead of UTC is 09:15:02 UTC.
    EXPECT_EQ(parseIso8601("2026-03-01T11:15:02+02:00"), time);
    EXPECT_EQ(parseIso8601("2026-03-01T09:15:02.250Z"), time + milliseconds(250));
    // Refused in turn: empty text, a date alone, a day that does not exist, a missing zone and
    // trailing characters.
    for (const char* bad : {"", "2026-03-01", "2026-02-30T00:00:00Z", "2026-03-01T09:15:02", "2026-03-01T09:15:02Zx"}) {
        EXPECT_FALSE(parseIso8601(bad)) << bad;
    }
}

TEST(TimeText, ExifDatesAreReadAtTheirOffsetElseAsLocalTime) {
    // A fixed zone makes the local-time cases independent of the machine. New York is four hours
    // behind UTC in May, so 08:30 becomes 12:30, and five behind in January, so it becomes 13:30.
    const testing::ScopedEnv zone("TZ", "America/New_York");
    struct Case {
        std::string text;
        std::string offset;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"2024:05:01 08:30:00", "+02:00", "2024-05-01T06:30:00Z"},
        {"2024:05:01 08:30:00", "-05:30", "2024-05-01T14:00:00Z"},
        {"2024:05:01 08:30:00", "", "2024-05-01T12:30:00Z"},  // local time, summer time in New York
        {"2024:01:15 08:30:00", "", "2024-01-15T13:30:00Z"},
        {"2024:05:01 08:30:00", "   :  ", "2024-05-01T12:30:00Z"},  // a blank offset counts as none
        {"2024:05:01 08:30:00", "+2:00", "2024-05-01T12:30:00Z"},
        {"2024:05:01 08:30:00.25", "+00:00", "2024-05-01T08:30:00Z"},
        {"    :  :     :  :  ", "+02:00", std::nullopt},
        {"0000:00:00 00:00:00", "", std::nullopt},
        {"2024:02:30 08:30:00", "", std::nullopt},
        {"2024-05-01 08:30:00", "", std::nullopt},
    };
    for (const auto& c : cases) {
        // An offset that cannot be read, such as "+2:00", does not reject the date; it is then
        // taken as local time. A malformed or impossible date gives no value whatever the offset.
        const auto date = parseExifDate(c.text, parseTimeOffset(c.offset));
        EXPECT_EQ(date ? std::optional<std::string>(iso8601Text(*date)) : std::nullopt, c.expected)
            << c.text << " " << c.offset;
    }
}

TEST(MappedFile, ShowsTheFileAndRefusesWhatIsNoFile) {
    TempDir dir;
    // Longer than 64 KiB, so the mapping spans several pages; the different last byte shows that
    // the end is right too.
    std::string content(70000, 'k');
    content[69999] = '!';
    testing::writeFile(dir.path() / "photo", content);
    testing::writeFile(dir.path() / "empty", "");
    // Opening a pipe for reading normally blocks until a writer appears, so the refusal has to
    // come without waiting for one.
    ASSERT_EQ(mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
    {
        const MappedFile mapped(dir.path() / "photo");
        ASSERT_EQ(mapped.bytes().size(), content.size());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(mapped.bytes().data()), mapped.bytes().size()), content);
    }
    // mmap rejects a length of zero, so an empty file needs handling of its own and must not count
    // as an error.
    EXPECT_TRUE(MappedFile(dir.path() / "empty").bytes().empty());
    for (const char* name : {"pipe", "missing", "."}) {
        EXPECT_THROW(MappedFile(dir.path() / name), FileError) << name;
    }
}

TEST(FileTypes, ExtensionTable) {
    // The lookup ignores case. Unknown extensions fall back to the kind "other", and an empty one
    // to the generic binary type.
    EXPECT_EQ(mimeTypeForExtension("HEIC"), "image/heic");
    EXPECT_EQ(kindForExtension("mov"), FileKind::movie);
    EXPECT_EQ(kindForExtension("jpg"), FileKind::image);
    EXPECT_EQ(kindForExtension("pdf"), FileKind::other);
    EXPECT_EQ(kindForExtension("nothing"), FileKind::other);
    EXPECT_EQ(mimeTypeForExtension(""), "application/octet-stream");
    EXPECT_EQ(fileTypeForExtension("jpeg")->typeIdentifier, "public.jpeg");
    EXPECT_EQ(fileTypeForExtension("webp")->typeIdentifier, "org.webmproject.webp");
}

}  // namespace
}  // namespace kestrum
