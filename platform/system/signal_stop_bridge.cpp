/*
 * Carries SIGINT and SIGTERM out of the handler through a pipe to a watcher thread, which requests
 * the stop and then enforces the grace period. The constructor readies both pipes before it
 * installs the handlers and starts the thread; the destructor joins the thread, restores the
 * handlers and closes the signal pipe. The second pipe only wakes the watcher for that ending. The
 * handler can reach only file-scope state, hence the limit of one bridge.
 */
#include "platform/system/signal_stop_bridge.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace kestrum {

namespace {

constexpr std::array<int, 2> stopSignals{SIGINT, SIGTERM};

// The handler's only state: where it writes. Set while a bridge exists.
std::atomic<int> signalWriteFd{-1};
int signalReadFd = -1;
std::array<struct sigaction, stopSignals.size()> replaced{};

void onStopSignal(int number) {
    // The handler may interrupt code that is about to read errno, so write() must not leave its
    // own value there.
    const int saved = errno;
    const int fd = signalWriteFd.load();
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(number);
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = saved;
}

std::pair<FileDescriptor, FileDescriptor> makePipe() {
    int fds[2];
    // Non-blocking, so that the handler cannot hang on a full pipe and the draining loop in
    // watch() ends once the pipe is empty.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    return {FileDescriptor(fds[0]), FileDescriptor(fds[1])};
}

// Ends the process by the signal itself, so that a shell sees what ended it.
[[noreturn]] void endBy(int number) {
    // The default action is restored before the kill, or the handler would just run again; _exit
    // is the fallback, with 130 for SIGINT (128 + 2).
    static constexpr char line[] = "Stopping took too long; ending now.\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line, sizeof line - 1);
    ::signal(number, SIG_DFL);
    ::kill(::getpid(), number);
    ::_exit(128 + number);
}

}  // namespace

SignalStopBridge::SignalStopBridge(std::stop_source stop, std::chrono::milliseconds grace, Notice notice)
    : stop_(std::move(stop)), grace_(grace), notice_(std::move(notice)) {
    auto [signalRead, signalWrite] = makePipe();
    auto [wakeRead, wakeWrite] = makePipe();
    int expected = -1;
    // Claims the slot only while it is -1, so a second bridge throws before it touches the
    // handlers or the first one's pipe.
    if (!signalWriteFd.compare_exchange_strong(expected, signalWrite.get())) {
        throw std::logic_error("only one SignalStopBridge may exist at a time");
    }
    signalReadFd = signalRead.release();
    signalWrite.release();
    wakeRead_ = std::move(wakeRead);
    wakeWrite_ = std::move(wakeWrite);
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < stopSignals.size(); ++i) ::sigaction(stopSignals[i], &action, &replaced[i]);
    watcher_ = std::thread([this] { watch(); });
}

SignalStopBridge::~SignalStopBridge() {
    const char byte = 0;
    // The byte's value is irrelevant: a readable pipe makes watch() return, and without it the
    // join would not end.
    [[maybe_unused]] const ssize_t written = ::write(wakeWrite_.get(), &byte, 1);
    watcher_.join();
    for (std::size_t i = 0; i < stopSignals.size(); ++i) ::sigaction(stopSignals[i], &replaced[i], nullptr);
    const int fd = signalWriteFd.exchange(-1);
    ::close(fd);
    ::close(signalReadFd);
    signalReadFd = -1;
}

int SignalStopBridge::exitStatus(int otherwise) const {
    const int number = signal_.load();
    return number == 0 ? otherwise : 128 + number;
}

void SignalStopBridge::watch() {
    using Clock = std::chrono::steady_clock;
    Clock::time_point deadline{};
    for (;;) {
        int timeout = -1;
        if (signal_.load() != 0) {
            // Rounded up, so 0.4 ms left waits 1 ms instead of counting as run out.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) endBy(signal_.load());
            timeout = static_cast<int>(left.count());
        }
        std::array<pollfd, 2> fds{{{signalReadFd, POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}}};
        const int ready = ::poll(fds.data(), fds.size(), timeout);
        if (ready < 0 && errno == EINTR) continue;
        if (fds[1].revents != 0) return;  // the owner has finished
        // After a timeout the loop starts over, and the deadline check at its top ends the
        // process.
        if (ready <= 0 || fds[0].revents == 0) continue;
        unsigned char number = 0;
        while (::read(signalReadFd, &number, 1) == 1) {
            if (signal_.load() != 0) endBy(number);  // asked twice: now
            // Stored before the stop is requested, so an owner that reacts to the stop already
            // gets the right exitStatus(), such as 143 for SIGTERM (128 + 15).
            signal_.store(number);
            deadline = Clock::now() + grace_;
            stop_.request_stop();
            if (notice_) notice_(number);
        }
    }
}

}  // namespace kestrum
