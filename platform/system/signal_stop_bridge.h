#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <stop_token>
#include <thread>

#include "platform/files/file_descriptor.h"

namespace kestrum {

// Turns SIGINT and SIGTERM into a stop request on a run's stop source, so that a
// program ends the way a cancelled run ends (an open multipart upload aborted,
// temporary files removed) instead of dying in the middle of it.
//
// States: watching -> (first signal) stop requested, `grace` to finish -> ended by
// the owner, or forced: a second signal, or the grace running out, ends the process
// at once by that signal (as if no handler had been installed). The owner that
// finished after a signal exits with exitStatus(): 128 + the signal's number.
//
// The signal handler only writes the signal's number to a pipe; a watcher thread
// does the rest. One bridge per process at a time; it puts back the handlers it
// replaced when it ends.
class SignalStopBridge {
public:
    // Called once, on the watcher thread, when the first signal asks to stop.
    using Notice = std::function<void(int signal)>;

    explicit SignalStopBridge(std::stop_source stop, std::chrono::milliseconds grace = std::chrono::seconds(10),
                              Notice notice = {});
    ~SignalStopBridge();
    SignalStopBridge(const SignalStopBridge&) = delete;
    SignalStopBridge& operator=(const SignalStopBridge&) = delete;

    // The signal that asked to stop; 0 while none did.
    int signal() const { return signal_.load(); }
    // 128 + that signal's number, or `otherwise` when none came.
    int exitStatus(int otherwise) const;

private:
    void watch();

    std::stop_source stop_;
    std::chrono::milliseconds grace_;
    Notice notice_;
    std::atomic<int> signal_{0};
    FileDescriptor wakeRead_;
    FileDescriptor wakeWrite_;
    std::thread watcher_;
};

}  // namespace kestrum
