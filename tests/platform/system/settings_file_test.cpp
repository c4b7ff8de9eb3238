#include "platform/system/settings_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/child_processes.h"
#include "support/temp_dir.h"

namespace kestrum {
namespace {

using testing::TempDir;

TEST(SettingsFile, BadFilesReadAsEmptyAndAreKeptAsideOnWrite) {
    const std::string cases[] = {"", "{\"serverURL\": \"https://a", "[1,2]", "\"text\"", "\x01\x02garbage"};
    for (const auto& content : cases) {
        TempDir dir;
        SettingsFile file(dir / "settings.json");
        testing::writeFile(file.path(), content);
        EXPECT_TRUE(file.read().empty()) << content;
        EXPECT_FALSE(file.value("serverURL")) << content;
        file.set("accountName", "Ann");
        EXPECT_EQ(file.read(), (nlohmann::json{{"accountName", "Ann"}}));
        if (!content.empty()) {
            EXPECT_EQ(testing::readFile(file.path().string() + ".unreadable"), content);
        }
    }
}

TEST(SettingsFile, MissingFileReadsEmptyAndWriteCreatesPrivateFile) {
    TempDir dir;
    SettingsFile file(dir / "nested" / "settings.json");
    EXPECT_TRUE(file.read().empty());
    file.set("lastFolderID", 42);
    file.set("serverURL", "https://x");
    file.remove("lastFolderID");
    EXPECT_EQ(file.read(), (nlohmann::json{{"serverURL", "https://x"}}));
    struct stat info {};
    ASSERT_EQ(stat(file.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A file that exists but cannot be read is never replaced by a smaller one.
TEST(SettingsFile, ChangeStopsWhenTheFileCannotBeRead) {
    TempDir dir;
    SettingsFile file(dir / "settings.json");
    std::filesystem::create_symlink("settings.json", file.path());  // a loop: ELOOP, not ENOENT
    EXPECT_TRUE(file.read().empty());
    try {
        file.set("accountName", "Ann");
        FAIL() << "expected a read error";
    } catch (const SettingsError& error) {
        EXPECT_EQ(error.code(), SettingsErrorCode::cannotRead);
    }
    EXPECT_TRUE(std::filesystem::is_symlink(file.path()));
}

TEST(SettingsFile, WrongTypedValuesSurviveOtherWrites) {
    TempDir dir;
    SettingsFile file(dir / "settings.json");
    testing::writeFile(file.path(), R"({"lastFolderID": "not a number", "extra": [1]})");
    file.set("accountName", "Ann");
    auto all = file.read();
    EXPECT_EQ(all["lastFolderID"], "not a number");
    EXPECT_EQ(all["extra"], nlohmann::json::array({1}));
}

constexpr int kWrites = 150;

// One program setting its own keys ("a0", "a1", ...) one at a time.
const testing::ChildBody settingsWriter("SettingsFile.writer", [](const nlohmann::json& given) {
    SettingsFile file(given.at("path").get<std::string>());
    const auto prefix = given.at("prefix").get<std::string>();
    for (int i = 0; i < kWrites; ++i) file.set(prefix + std::to_string(i), i);
});

// Two programs changing different keys at the same moment must lose none of them.
TEST(SettingsFile, ConcurrentWritersFromTwoProcessesLoseNoKey) {
    TempDir dir;
    const auto path = dir / "settings.json";
    const auto writer = [&](const char* prefix) {
        return testing::ChildRun{settingsWriter, {{"path", path}, {"prefix", prefix}}};
    };
    ASSERT_TRUE(testing::runInProcesses({writer("a"), writer("b"), writer("c")}));
    auto all = SettingsFile(path).read();
    EXPECT_EQ(all.size(), 3u * kWrites);
    for (char prefix : {'a', 'b', 'c'}) {
        for (int i = 0; i < kWrites; ++i) {
            EXPECT_EQ(all.value(std::string(1, prefix) + std::to_string(i), -1), i);
        }
    }
}

// The shared file is used whatever its mode: only a folder that cannot be made
// sends a program to a file of its own.
TEST(SettingsFile, UsableNeedsOnlyAFolder) {
    TempDir dir;
    EXPECT_TRUE(SettingsFile::usable(dir / "a" / "settings.json"));
    testing::writeFile(dir / "blocker", "x");
    EXPECT_FALSE(SettingsFile::usable(dir / "blocker" / "settings.json"));
}

// As the ordinary user: the settings at "path" hold "stored" and cannot be written.
const testing::ChildBody readOnlySettings("SettingsFile.readOnly", [](const nlohmann::json& given) {
    const std::filesystem::path path = given.at("path").get<std::string>();
    testing::check(SettingsFile::usable(path), "the shared file is usable");
    const SettingsFile file(path);
    testing::check(file.read() == nlohmann::json::parse(given.at("stored").get<std::string>()), "read as they are");
    file.set("serverURL", "http://127.0.0.1:8080");  // no change: no error
    try {
        file.set("accountName", "Bea");
        testing::check(false, "a change of read-only settings passed");
    } catch (const SettingsError& error) {
        testing::check(error.code() == SettingsErrorCode::cannotWrite, "a write error");
        testing::check(error.description().find(path.string()) != std::string::npos, "names the file");
        testing::check(error.description().find(std::strerror(EACCES)) != std::string::npos, "says why");
    }
});

// Settings that cannot be written (a file or folder made read-only, as an
// administrator or a dotfiles tool leaves them) are read as they are; a change is
// an error naming the file and the reason, and the file stays as it was. A change
// that changes nothing is no error.
TEST(SettingsFile, ReadOnlySettingsAreReadAndAChangeIsAnError) {
    struct Case {
        const char* name;
        unsigned fileMode;
        unsigned folderMode;
        bool lockFileThere;
    };
    const Case cases[] = {
        {"a read-only file", 0444, 0700, true},
        {"a read-only folder", 0644, 0555, true},
        {"a read-only folder without its lock file", 0644, 0555, false},
    };
    const std::string stored = R"({"serverURL": "http://127.0.0.1:8080", "accountName": "Ann"})";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto folder = dir / "kestrum-uploader";
        const auto path = folder / "settings.json";
        std::filesystem::create_directory(folder);
        testing::writeFile(path, stored);
        if (c.lockFileThere) testing::writeFile(path.string() + ".lock", "");
        testing::giveToOrdinaryUser(dir.path(), 0700);
        if (c.lockFileThere) testing::giveToOrdinaryUser(path.string() + ".lock", 0600);
        testing::giveToOrdinaryUser(path, c.fileMode);
        testing::giveToOrdinaryUser(folder, c.folderMode);

        const bool passed = testing::runAsOrdinaryUser(readOnlySettings, {{"path", path}, {"stored", stored}});
        EXPECT_TRUE(passed);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
        EXPECT_EQ(testing::readFile(path), stored);
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) left.push_back(entry.path().filename());
        std::sort(left.begin(), left.end());
        const std::vector<std::string> expected =
            c.lockFileThere ? std::vector<std::string>{"settings.json", "settings.json.lock"}
                            : std::vector<std::string>{"settings.json"};
        EXPECT_EQ(left, expected) << "nothing left behind";
    }
}

}  // namespace
}  // namespace kestrum
