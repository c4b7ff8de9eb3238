#include "core/diagnostics_log.h"

#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/child_processes.h"
#include "support/queue_home.h"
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

// A line split into its time, process and message; none when it has another shape.
struct ParsedLine {
    std::string time;
    std::string process;
    std::string message;
};

std::optional<ParsedLine> parse(const std::string& line) {
    const auto open = line.find(" [");
    const auto close = line.find("] ", open == std::string::npos ? 0 : open);
    if (open != 20 || close == std::string::npos) return std::nullopt;
    ParsedLine parsed{line.substr(0, open), line.substr(open + 2, close - open - 2), line.substr(close + 2)};
    const std::string shape = "dddd-dd-ddTdd:dd:ddZ";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const char c = parsed.time[i];
        if (shape[i] == 'd' ? (c < '0' || c > '9') : c != shape[i]) return std::nullopt;
    }
    return parsed;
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
    auto parsed = parse(lines[0]);
    ASSERT_TRUE(parsed) << lines[0];
    EXPECT_EQ(parsed->process, "kestrum-uploader");
    EXPECT_EQ(parsed->message, "job 12345678: started");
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

// Logs a line in a child of a test and waits until it is written.
const testing::ChildBody childLog("DiagnosticsLog.childLog", [](const nlohmann::json&) {
    log("written by the child");
    flushLog();
});

// A test's child has a log of its own, whose writer runs in the child, even when
// the test's own writer runs already: its line reaches the file and its wait ends.
TEST(DiagnosticsLog, ATestsChildWritesThroughAWriterOfItsOwn) {
    const testing::QueueHome home;
    log("written by the test");
    flushLog();
    ASSERT_TRUE(testing::runInProcesses({{childLog}}));
    EXPECT_NE(home.logText().find("written by the child"), std::string::npos) << home.logText();
}

constexpr int kLinesOfEachProcess = 400;

// One program logging its lines into the shared file.
const testing::ChildBody logWriter("DiagnosticsLog.writer", [](const nlohmann::json& given) {
    DiagnosticsLog log(sinksFor(given.at("file").get<std::string>(), given.at("process").get<std::string>()));
    for (int i = 0; i < kLinesOfEachProcess; ++i) {
        log.log("line " + std::to_string(i) + " " + std::string(100, 'y'));
    }
});

// Both programs append to one file at once: no line may be lost or interleaved.
TEST(DiagnosticsLog, TwoProcessesLoseAndInterleaveNoLine) {
    TempDir dir;
    const auto file = dir / "Library" / "Logs" / "KestrumUploader.log";
    const auto writer = [&](const char* process) {
        return testing::ChildRun{logWriter, {{"file", file}, {"process", process}}};
    };
    ASSERT_TRUE(testing::runInProcesses({writer("kestrum-uploader"), writer("kestrum-share")}));
    std::map<std::string, int> nextOf;
    auto lines = linesOf(file);
    ASSERT_EQ(lines.size(), 2u * kLinesOfEachProcess);
    for (const auto& line : lines) {
        auto parsed = parse(line);
        ASSERT_TRUE(parsed) << line;
        const int expected = nextOf[parsed->process]++;
        EXPECT_EQ(parsed->message, "line " + std::to_string(expected) + " " + std::string(100, 'y')) << line;
    }
    EXPECT_EQ(nextOf.size(), 2u);
    EXPECT_EQ(nextOf["kestrum-uploader"], kLinesOfEachProcess);
    EXPECT_EQ(nextOf["kestrum-share"], kLinesOfEachProcess);
}

}  // namespace
}  // namespace kestrum
