#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace kestrum {

// The one place every component reports what it did: the system journal, and one
// line per message in the log file that both programs share. Logging never throws,
// never blocks on file work, and never changes the caller's behaviour.
void log(std::string_view message);
// Waits until this process's lines so far are in the file (tests, exit).
void flushLog();

// "<ISO time> [<process>] <message>\n"; line breaks and other control characters
// in the message are escaped, so a message can never forge a second line.
std::string formatLogLine(std::chrono::system_clock::time_point time, std::string_view process,
                          std::string_view message);

// Appends one line to the shared file. Both programs append at once without
// coordinating their queues (appendToLogFile: one locked append; a file over
// `limit` bytes is emptied under that lock, never deleted). New files are 0600.
void appendLogLine(const std::filesystem::path& file, std::string_view line,
                   std::int64_t limit = 524'288);

// A process's log: a serial writer thread that appends lines in call order.
class DiagnosticsLog {
public:
    struct Sinks {
        // Where the file is; none (no container) means journal only.
        std::function<std::optional<std::filesystem::path>()> file;
        std::function<void(std::string_view)> systemLog;
        std::string processName;
    };

    explicit DiagnosticsLog(Sinks sinks);
    ~DiagnosticsLog();  // writes what is queued, then joins the writer
    DiagnosticsLog(const DiagnosticsLog&) = delete;
    DiagnosticsLog& operator=(const DiagnosticsLog&) = delete;

    void log(std::string_view message);
    void flush();

    // The log of this process, on the shared container.
    static DiagnosticsLog& shared();

private:
    void run();

    Sinks sinks_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> lines_;
    std::uint64_t queued_ = 0;
    std::uint64_t written_ = 0;
    bool stopping_ = false;
    std::thread writer_;
};

}  // namespace kestrum
