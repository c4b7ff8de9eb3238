#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace kestrum {

struct ChildProcessResult {
    // The exit code, or for a child ended by a signal the signal's number.
    std::int32_t status = 0;
    bool signalled = false;
    // Ended by us because it wrote nothing for the idle timeout.
    bool timedOut = false;
    std::string output;  // all of standard output
    std::string errors;  // the latest part of standard error (see Limits)

    bool operator==(const ChildProcessResult&) const = default;
};

// Runs one program as a child process, without a shell: standard input is
// /dev/null, standard output and standard error go to close-on-exec pipes that
// the calling thread alone reads, and only this child is waited for. The child
// leads its own process group, so ending it also ends anything it started.
//
// Cancelling (the stop token, from any thread) sends SIGTERM, then SIGKILL after
// the grace period; the child is always reaped before run() returns or throws.
class ChildProcess {
public:
    struct Limits {
        std::chrono::milliseconds grace{3000};
        // A child that writes nothing for this long is ended the same way.
        std::optional<std::chrono::milliseconds> idleTimeout;
        // Above `errorCap` bytes, standard error is cut back to its last `errorKeep`.
        std::size_t errorCap = 16000;
        std::size_t errorKeep = 8000;
    };

    // Called with each complete line of standard output, as it arrives, trimmed of
    // white space at both ends; a UTF-8 character split across reads stays whole.
    // An unterminated last line is not delivered.
    using LineHandler = std::function<void(std::string_view)>;

    ChildProcess() = delete;

    // Throws std::system_error when the program cannot be started, CancelledError
    // when the token asked to stop (before the start, too: then nothing runs).
    static ChildProcessResult run(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                  const LineHandler& onLine, std::stop_token stop, const Limits& limits);
};

}  // namespace kestrum
