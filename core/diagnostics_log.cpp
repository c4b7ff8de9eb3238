/*
 * Sends each message to the system log on the caller's thread, then queues it as a time-stamped
 * line that a single writer thread appends to the file. log() counts lines into queued_ and run()
 * counts them into written_; flush() waits for the second to reach the first. One mutex guards the
 * queue, both counters and the stop flag.
 */
#include "core/diagnostics_log.h"

#include <cstdio>

#include "platform/system/app_paths.h"
#include "platform/system/log_file.h"
#include "platform/system/system_log.h"
#include "platform/system/thread_name.h"
#include "platform/system/time_text.h"

namespace kestrum {

namespace {

void escapeInto(std::string& out, std::string_view message) {
    for (char c : message) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the test below
        // 0x20, so UTF-8 text would be escaped.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (byte < 0x20 || byte == 0x7F) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02X", byte);
            out += code;
        } else {
            out.push_back(c);
        }
    }
}

}  // namespace

std::string formatLogLine(std::chrono::system_clock::time_point time, std::string_view process,
                          std::string_view message) {
    std::string line = iso8601Text(time);
    line += " [";
    escapeInto(line, process);
    line += "] ";
    escapeInto(line, message);
    line += '\n';
    return line;
}

void appendLogLine(const std::filesystem::path& file, std::string_view line, std::int64_t limit) {
    appendToLogFile(file, line, limit);
}

DiagnosticsLog::DiagnosticsLog(Sinks sinks) : sinks_(std::move(sinks)) {
    // Started in the body, when the members that run() uses are already constructed.
    writer_ = std::thread([this] { run(); });
}

DiagnosticsLog::~DiagnosticsLog() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock, so the writer cannot miss it between testing its condition and going
        // to sleep.
        stopping_ = true;
    }
    changed_.notify_all();
    writer_.join();
}

void DiagnosticsLog::log(std::string_view message) {
    if (sinks_.systemLog) sinks_.systemLog(message);
    // The time is the call's, not the write's.
    std::string line = formatLogLine(std::chrono::system_clock::now(), sinks_.processName, message);
    {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
        ++queued_;
    }
    // The writer and flush() wait on the same condition, so waking just one thread could pick the
    // wrong one.
    changed_.notify_all();
}

void DiagnosticsLog::flush() {
    std::unique_lock lock(mutex_);
    // Lines queued after this point do not prolong the wait.
    const auto target = queued_;
    changed_.wait(lock, [&] { return written_ >= target; });
}

void DiagnosticsLog::run() {
    nameCurrentThread("kestrum.diag");
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [&] { return stopping_ || !lines_.empty(); });
        if (lines_.empty()) return;  // stopping, with everything written
        std::string line = std::move(lines_.front());
        lines_.pop_front();
        // Released during the write, so log() can queue lines meanwhile.
        lock.unlock();
        if (auto file = sinks_.file ? sinks_.file() : std::nullopt) appendLogLine(*file, line);
        lock.lock();
        // Counted even when there is no file; otherwise flush() would wait forever.
        ++written_;
        changed_.notify_all();
    }
}

DiagnosticsLog& DiagnosticsLog::shared() {
    // Never destroyed: components may still log while other statics are torn down.
    static DiagnosticsLog* instance = [] {
        auto* log = new DiagnosticsLog(Sinks{
            [] () -> std::optional<std::filesystem::path> {
                auto container = AppPaths::container();
                if (!container) return std::nullopt;
                return *container / AppPaths::kLogFile;
            },
            [](std::string_view message) { writeSystemLog(message); },
            std::string(processName()),
        });
        // The destructor never runs for this instance, so the remaining lines are written here at
        // exit.
        std::atexit([] { DiagnosticsLog::shared().flush(); });
        return log;
    }();
    return *instance;
}

void log(std::string_view message) { DiagnosticsLog::shared().log(message); }

void flushLog() { DiagnosticsLog::shared().flush(); }

}  // namespace kestrum
