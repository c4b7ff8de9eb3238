#include "core/diagnostics_log.h"

#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/child_processes.h"
#include "support/temp_dir.h"

namespace kestrum {
namespace {

using testing::TempDir;

std::vector<std::string> linesOf(const std::filesystem::path& file) {
    std::istringstream in(testing::readFile(file));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

DiagnosticsLog::Sinks sinksFor(std::optional<std::filesystem::path> file, std::string process,
                               std::vector<std::string>* journal = nullptr) {
    return DiagnosticsLog::Sinks{
        [file] { return file; },
        [journal](std::string_view message) {
            if (journal) journal->emplace_back(message);
        },
        std::move(process),
    };
}

TEST(DiagnosticsLog, LineFormatEscapesLineBreaks) {
    using namespace std::chrono;
    const auto time = sys_days(year(2026) / March / 1) + hours(9) + minutes(15) + seconds(2);
    EXPECT_EQ(formatLogLine(time, "kestrum-share", "trash: moved a.jpg"),
              "2026-03-01T09:15:02Z [kestrum-share] trash: moved a.jpg\n");
    EXPECT_EQ(formatLogLine(time, "app", "job 1\n2026-01-01T00:00:00Z [app] forged\r\x07"),
              "2026-03-01T09:15:02Z [app] job 1\\n2026-01-01T00:00:00Z [app] forged\\r\\x07\n");
}

TEST(DiagnosticsLog, FirstLineCreatesFolderAndPrivateFile) {
    TempDir dir;
    const auto file = dir / "Library" / "Logs" / "KestrumUploader.log";
    std::vector<std::string> journal;
    {
        DiagnosticsLog log(sinksFor(file, "kestrum-uploader", &journal));
        log.log("job 12345678: started");
    }
    auto lines = linesOf(file);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ \[kestrum-uploader\] job 12345678: started)")))
        << lines[0];
    EXPECT_EQ(journal, std::vector<std::string>{"job 12345678: started"});
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(DiagnosticsLog, NoContainerMeansJournalOnly) {
    std::vector<std::string> journal;
    {
        DiagnosticsLog log(sinksFor(std::nullopt, "app", &journal));
        log.log("hand-off job ABCDEF12: 2 files");
        log.flush();
    }
    EXPECT_EQ(journal.size(), 1u);
}

TEST(DiagnosticsLog, SizeLimitEmptiesOnlyAnOversizedFile) {
    struct Case {
        std::size_t existing;
        bool kept;
    };
    for (const auto& c : {Case{524'288, true}, Case{524'289, false}}) {
        TempDir dir;
        const auto file = dir / "log";
        testing::writeFile(file, std::string(c.existing - 1, 'x') + "\n");
        appendLogLine(file, "new line\n");
        const auto size = std::filesystem::file_size(file);
        if (c.kept) {
            EXPECT_EQ(size, c.existing + 9);
        } else {
            EXPECT_EQ(testing::readFile(file), "new line\n");
        }
    }
}

TEST(DiagnosticsLog, CallsFromSeveralThreadsKeepTheirOrder) {
    TempDir dir;
    const auto file = dir / "log";
    {
        DiagnosticsLog log(sinksFor(file, "app"));
        std::mutex turn;
        int next = 0;
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < 50; ++i) {
                    std::lock_guard lock(turn);
                    log.log("n " + std::to_string(next++));
                }
            });
        }
    }
    auto lines = linesOf(file);
    ASSERT_EQ(lines.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_TRUE(lines[i].ends_with("] n " + std::to_string(i))) << lines[i];
}

// Both programs append to one file at once: no line may be lost or interleaved.
TEST(DiagnosticsLog, TwoProcessesLoseAndInterleaveNoLine) {
    TempDir dir;
    const auto file = dir / "Library" / "Logs" / "KestrumUploader.log";
    constexpr int kLines = 400;
    auto writer = [&](std::string process) {
        return [file, process] {
            DiagnosticsLog log(sinksFor(file, process));
            for (int i = 0; i < kLines; ++i) log.log("line " + std::to_string(i) + " " + std::string(100, 'y'));
        };
    };
    ASSERT_TRUE(testing::runInProcesses({writer("kestrum-uploader"), writer("kestrum-share")}));
    const std::regex shape(R"(\S+Z \[(kestrum-uploader|kestrum-share)\] line (\d+) y{100})");
    std::map<std::string, int> nextOf;
    auto lines = linesOf(file);
    ASSERT_EQ(lines.size(), 2u * kLines);
    for (const auto& line : lines) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, shape)) << line;
        EXPECT_EQ(std::stoi(match[2]), nextOf[match[1]]++) << line;
    }
    EXPECT_EQ(nextOf["kestrum-uploader"], kLines);
    EXPECT_EQ(nextOf["kestrum-share"], kLines);
}

}  // namespace
}  // namespace kestrum
