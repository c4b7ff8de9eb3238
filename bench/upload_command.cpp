// kestrum-bench upload: uploads files through the real Uploader routes, under the
// same limits as a job (4 files at once, 6 storage PUTs), and measures the run.
// A stop (SIGINT, SIGTERM) cancels the files in flight and starts no others; their
// clean-up runs (multipart uploads aborted, form-data body files removed).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/numbers.h"
#include "base/task_group.h"
#include "base/text.h"
#include "bench/commands.h"
#include "bench/folder_walk.h"
#include "bench/printable_text.h"
#include "bench/run_stats.h"
#include "core/kestrum_client.h"
#include "core/progress_board.h"
#include "core/server_address.h"
#include "core/uploader.h"

namespace kestrum::bench {

namespace {

constexpr const char* kUsage =
    "usage: kestrum-bench upload --server URL --key CREDENTIAL [--route presigned|multipart|form-data]\n"
    "                            [--files-at-once N] [--progress] [--] FILE_OR_FOLDER...\n"
    "  The route defaults to the one the service's drive page declares, chosen by size.\n"
    "  Prints name, bytes, route, seconds and the result of each file, then a summary;\n"
    "  with --progress also \"progress SECONDS BYTES\" whenever the bytes counted change.\n";

struct Options {
    std::string server;
    std::string key;
    // Empty: uploadOne picks a route for each file from its size.
    std::optional<UploadRoute> route;
    std::size_t filesAtOnce = 4;
    bool progress = false;
    std::vector<std::filesystem::path> paths;
};

// Fills `options`; on a mistake prints it and returns false.
bool parse(const std::vector<std::string>& args, Options& options) {
    // Returns false in every case, so that "return fail(...)" both reports the mistake and ends
    // the parse.
    auto fail = [](const std::string& message) {
        std::fprintf(stderr, "kestrum-bench upload: %s\n%s", printable(message).c_str(), kUsage);
        return false;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Whatever follows "--" is a path even when it begins with a dash: in "-- -a.bin" the file
        // is "-a.bin". The + 1 steps over the "--" itself.
        if (arg == "--") {
            options.paths.insert(options.paths.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            break;
        }
        if (!arg.starts_with("-") || arg == "-") {
            options.paths.emplace_back(arg);
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return false;
        }
        if (arg == "--progress") {
            options.progress = true;
            continue;
        }
        // The options below all take a value, so this is checked before the name is: an unknown
        // option in last place is reported as needing a value.
        if (i + 1 >= args.size()) return fail(arg + " needs a value");
        const std::string& value = args[++i];
        if (arg == "--server") {
            options.server = value;
        } else if (arg == "--key") {
            options.key = value;
        } else if (arg == "--route") {
            options.route = uploadRouteNamed(value);
            if (!options.route) return fail("unknown route " + value);
        } else if (arg == "--files-at-once") {
            // The range is checked before the cast to an unsigned type. A count of 0 would make
            // runUpload's loop wait for a result before any file had been started.
            const auto count = parseDecimalInt64(value);
            if (!count || *count < 1 || *count > 64) return fail("--files-at-once needs a number from 1 to 64");
            options.filesAtOnce = static_cast<std::size_t>(*count);
        } else {
            return fail("unknown option " + arg);
        }
    }
    if (options.server.empty() || options.key.empty()) return fail("--server and --key are required");
    if (options.paths.empty()) return fail("no files given");
    return true;
}

// The board's byte total as a line "progress SECONDS BYTES" each time it changes,
// seconds counted from the start of the run, so the progress the programs would show
// can be followed from outside.
class ProgressLines {
public:
    // Only references are kept, so the board and the stats must outlive this object; runUpload
    // declares both before it.
    ProgressLines(const ProgressBoard& board, const RunStats& stats) : board_(board), stats_(stats) {}

    void boardChanged() {
        // Read and printed under one lock, so the lines keep the board's order.
        std::lock_guard guard(lock_);
        const std::int64_t bytes = board_.snapshot().bytesSent;
        // Tests for a difference, not for growth, so a total that falls gives a line too. When
        // several uploads report at nearly the same time, the later callers may find their total
        // already printed and add nothing.
        if (bytes == printed_) return;
        printed_ = bytes;
        std::printf("progress %.3f %lld\n", stats_.wallSeconds(), static_cast<long long>(bytes));
        // Flushed for each line, since output to a pipe is otherwise held back in a buffer and
        // could not be followed live.
        std::fflush(stdout);
    }

private:
    const ProgressBoard& board_;
    const RunStats& stats_;
    std::mutex lock_;
    std::int64_t printed_ = 0;
};

// Built inside the task that uploads the file, then printed and counted by runUpload. The line is
// ready to print, with tabs between name, bytes, route, seconds and outcome.
struct FileResult {
    std::string line;
    std::int64_t bytes = 0;
    bool ok = false;
};

// Runs as one task of the group, several at a time over the same uploader and board. A
// std::exception becomes a "failed: ..." line instead of leaving the task, so one bad file does
// not end the run. If the file cannot even be read as an item, the line shows 0 bytes and "-" as
// its route.
FileResult uploadOne(const Uploader& uploader, const std::optional<UploadRoute>& forced,
                     const std::filesystem::path& path, ProgressBoard& board, ProgressLines* lines,
                     std::stop_token stop) {
    const auto changed = [lines] {
        if (lines) lines->boardChanged();
    };
    const auto started = std::chrono::steady_clock::now();
    std::string name = path.filename().string();
    std::int64_t size = 0;
    std::string route = "-";
    std::string outcome = "ok";
    bool ok = true;
    try {
        const UploadItem item = UploadItem::forFile(path);
        size = item.size;
        const UploadRoute chosen = forced.value_or(routeFor(uploader.backend(), item.size));
        route = routeName(chosen);
        // The inner try covers the time in which the item may stand on the board: on any exception
        // the item is taken off, then the exception goes on to the outer handler, which words the
        // result.
        try {
            uploader.upload(chosen, item, std::nullopt,
                            [report = board.uploadReporter(item.id, item.size, false), &changed](std::int64_t sent) {
                                // The board is updated before it is read; the other way round each
                                // progress line would lag one report behind.
                                report(sent);
                                changed();
                            },
                            stop);
            board.finish(item.id, item.size);
            changed();
        } catch (...) {
            board.remove(item.id);
            changed();
            throw;
        }
    } catch (const std::exception& error) {
        outcome = std::string("failed: ") + error.what();
        ok = false;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char time[32];
    std::snprintf(time, sizeof time, "%.3f", seconds);
    return FileResult{printable(name) + '\t' + std::to_string(size) + '\t' + route + '\t' + time + '\t' +
                          printable(outcome),
                      size, ok};
}

}  // namespace

// Returns 2 when the arguments, address or key are unusable, 1 when the backend cannot be settled
// or a file failed or was not started, and 0 otherwise. The local checks come before the first
// request to the service.
int runUpload(const std::vector<std::string>& args, std::stop_token stop) {
    Options options;
    if (!parse(args, options)) return 2;
    const auto server = normalizedServerURL(options.server);
    if (!server) {
        std::fputs("kestrum-bench upload: the server address is not valid\n", stderr);
        return 2;
    }
    try {
        checkServerAddress(*server);
    } catch (const ServerAddressError& error) {
        std::fprintf(stderr, "kestrum-bench upload: %s\n", error.what());
        return 2;
    }
    // The trimmed key is the one sent. The parser refuses only an empty key, so one made of blanks
    // is caught here.
    const auto key = trimmedOrNil(options.key);
    if (!key) {
        std::fputs("kestrum-bench upload: the key is blank\n", stderr);
        return 2;
    }
    RunStats stats;
    const KestrumClient client{*server, *key, sharedHttpSession()};
    // The backend's id goes into every payload, whichever route is forced.
    std::optional<UploadBackend> backend;
    try {
        backend = client.readUploadBackend(stop);
    } catch (const std::exception& error) {
        // A forced route needs no backend to choose from, so in that case the error is dropped and
        // the uploader gets a default UploadBackend below.
        if (!options.route) {
            std::fprintf(stderr, "kestrum-bench upload: %s\n", printable(error.what()).c_str());
            return 1;
        }
    }
    if (!backend && !options.route) {
        std::fputs("kestrum-bench upload: the drive page declares no upload backend; give --route\n", stderr);
        return 1;
    }
    const Uploader uploader(client, backend.value_or(UploadBackend{}));
    ProgressBoard board;
    // Built in place with emplace, because the mutex inside makes the class impossible to copy or
    // move.
    std::optional<ProgressLines> progressLines;
    if (options.progress) progressLines.emplace(board, stats);

    const auto files = filesToUpload(options.paths, [](const SkippedEntry& entry) {
        std::fprintf(stderr, "kestrum-bench upload: skipped %s: %s\n", printable(entry.path.string()).c_str(),
                     printable(entry.reason).c_str());
    });
    std::int64_t totalBytes = 0;
    int failures = 0;
    std::size_t started = 0;
    {
        // The tasks hold references to the uploader, board and options, so the group lives in an
        // inner block and is gone before any of them, and before the totals are read.
        TaskGroup<FileResult> group(options.filesAtOnce, stop);
        // Called only from this function's own thread, never from a task, so the totals need no
        // lock.
        auto collect = [&](const FileResult& result) {
            std::printf("%s\n", result.line.c_str());
            std::fflush(stdout);
            if (result.ok) totalBytes += result.bytes;
            else ++failures;
        };
        // Each line is printed as its file ends.
        std::size_t running = 0;
        for (const auto& path : files) {
            // Keeps a sliding window: with the default of 4, four files start at once, and the
            // fifth waits for one result, taking running from 4 to 3 and back to 4.
            if (running == options.filesAtOnce) {
                collect(*group.next());
                --running;
            }
            // Checked after the wait above, as a stop may arrive during it. Files already running
            // are still collected by the loop that follows.
            if (stop.stop_requested()) break;
            group.spawn([&, path](std::stop_token fileStop) {
                return uploadOne(uploader, options.route, path, board, progressLines ? &*progressLines : nullptr,
                                 fileStop);
            });
            ++started;
            ++running;
        }
        while (auto result = group.next()) collect(*result);
    }
    const double wall = stats.wallSeconds();
    // Only files that succeeded count towards the bytes and the speed, and a megabyte is 1,000,000
    // bytes: 50,000,000 bytes in 4 s print as 12.5 MB/s. With 10 files and a stop after 6 were
    // started, 4 are shown as not started.
    std::printf("total %lld bytes in %zu files (%d failed, %zu not started), %.3f s, %.1f MB/s; %s\n",
                static_cast<long long>(totalBytes), files.size(), failures, files.size() - started, wall,
                wall > 0 ? static_cast<double>(totalBytes) / 1e6 / wall : 0.0, stats.summary().c_str());
    // A file that was never started makes the run unsuccessful even without a failure. An empty
    // list, such as from an empty folder, gives 0.
    return failures == 0 && started == files.size() ? 0 : 1;
}

}  // namespace kestrum::bench
