/*
 * Hands a file to `gio trash` and turns each way that can fail into a TrashError. The child
 * process runs under a stop source linked to the caller's, which a timer thread also triggers at
 * the time limit. Both therefore surface as the same CancelledError, and the `timedOut` flag tells
 * them apart.
 */
#include "platform/trash/desktop_trash.h"

#include <atomic>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "base/cancellation.h"
#include "base/cancelled_error.h"
#include "base/clock.h"
#include "platform/files/pinned_file.h"
#include "platform/system/child_process.h"
#include "platform/system/program_search.h"
#include "platform/trash/trash_error.h"

namespace kestrum {

namespace {

// The program's last line on standard error, without its final period.
std::string lastLine(const std::string& text) {
    // For "a\nb c.\n" the last visible character is the period, the line starts after the first
    // newline, and the result is "b c".
    auto end = text.find_last_not_of(" \t\r\n");
    if (end == std::string::npos) return {};
    const auto start = text.rfind('\n', end);
    std::string line = text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
    if (!line.empty() && line.back() == '.') line.pop_back();
    return line;
}

}  // namespace

std::optional<DesktopTrash> DesktopTrash::find() {
    const char* searchPath = std::getenv("PATH");
    const auto folder = findProgramFolder("gio", searchPath ? searchPath : "");
    if (!folder) return std::nullopt;
    return DesktopTrash(*folder / "gio");
}

void DesktopTrash::moveToTrash(const PinnedFile& file, std::stop_token stop) const {
    file.checkUnchanged();

    LinkedStopSource run(stop);
    std::atomic<bool> timedOut = false;
    // Declared after `run` and `timedOut`, so on every exit the thread is joined before the
    // objects it refers to are destroyed.
    std::jthread timer([&](std::stop_token timerStop) {
        if (sleepFor(limit_, timerStop)) {
            // Set before the stop request, so the flag is already true when the cancelled run
            // throws.
            timedOut = true;
            run.requestStop();
        }
    });

    ChildProcessResult result;
    try {
        // "--" ends the options, so a path that starts with a dash is not taken for one.
        result = ChildProcess::run(program_, {"trash", "--", file.path().string()}, nullptr, run.token(), {});
    } catch (const CancelledError&) {
        timer.request_stop();
        // Once the timer is joined, `timedOut` can no longer change.
        timer.join();
        if (!timedOut) throw;
        throw TrashError::desktopTimedOut(file.path(),
                                          static_cast<int>(std::chrono::ceil<std::chrono::seconds>(limit_).count()));
    } catch (const std::system_error& error) {
        throw TrashError::desktopRefused(file.path(), error.what(), error.code().value());
    }
    timer.request_stop();
    timer.join();

    if (result.status != 0 || result.signalled) {
        std::string message = lastLine(result.errors);
        if (message.empty()) message = "gio exited with status " + std::to_string(result.status);
        throw TrashError::desktopRefused(file.path(), message);
    }
    // It trashed whatever the path named when it looked: ours must be gone.
    if (file.isAt(file.folder(), file.name())) throw TrashError::changed(file.path());
}

}  // namespace kestrum
