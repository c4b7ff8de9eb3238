#include "platform/system/settings_file.h"

#include <string>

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

TEST(SettingsFile, UsableNeedsAFolder) {
    TempDir dir;
    EXPECT_TRUE(SettingsFile::usable(dir / "a" / "settings.json"));
    testing::writeFile(dir / "blocker", "x");
    EXPECT_FALSE(SettingsFile::usable(dir / "blocker" / "settings.json"));
}

}  // namespace
}  // namespace kestrum
