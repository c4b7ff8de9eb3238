/*
 * Runs a program to its end, passing its output on line by line and collecting both output
 * streams. ChildProcess::run() sets up the pipes and an eventfd for stop requests, spawns the
 * child, and leaves the rest to a Run. Its finish() is a single-threaded poll loop over the pipes,
 * the eventfd and a pidfd, so line handlers run on the caller's thread, and a slow one delays
 * timeouts and cancellation. Cancelling and idling end the child the same way: SIGTERM, a grace
 * period, then SIGKILL.
 */
#include "platform/system/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <utility>

#include "base/cancelled_error.h"
#include "base/utf8.h"
#include "platform/files/file_descriptor.h"

extern char** environ;

namespace kestrum {

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void throwErrno(int error, const char* what) {
    throw std::system_error(error, std::generic_category(), what);
}

// Returns the read end first. Only that end is non-blocking, because drain() reads until nothing
// is left; the child gets an ordinary blocking descriptor.
std::pair<FileDescriptor, FileDescriptor> makePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throwErrno(errno, "pipe2");
    FileDescriptor readEnd(fds[0]), writeEnd(fds[1]);
    ::fcntl(readEnd.get(), F_SETFL, ::fcntl(readEnd.get(), F_GETFL) | O_NONBLOCK);
    return {std::move(readEnd), std::move(writeEnd)};
}

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view space = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;

    SpawnSetup(int outputFd, int errorFd) {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        // The actions run in the order they are added. The pipes must be copied to 1 and 2 before
        // everything from 3 up is closed, or there would be nothing left to copy.
        posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, errorFd, STDERR_FILENO);
        // Descriptors that other code opened without close-on-exec stay with us.
        posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

        // Its own process group, so that ending it ends what it started; default
        // signal handling and an empty mask, whatever this process set up.
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        // Zero makes the child's own pid the group id, which is why a kill to -pid_ reaches the
        // group.
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setflags(&attributes,
                                 POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

// One running child: its pipes, its end, and the rules for ending it. Whatever
// happens (a throwing line handler included), the destructor kills and reaps a
// child that has not been reaped yet.
class Run {
public:
    // Keeps references to `onLine` and `limits` and borrows `wakeFd`, so all three must outlive
    // the object. If pidfd_open fails, pidFd_ is negative and pollTimeout() makes up for it.
    Run(pid_t pid, FileDescriptor output, FileDescriptor errors, int wakeFd, const ChildProcess::LineHandler& onLine,
        const ChildProcess::Limits& limits)
        : pid_(pid),
          output_(std::move(output)),
          errors_(std::move(errors)),
          wakeFd_(wakeFd),
          onLine_(onLine),
          limits_(limits),
          pidFd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}

    ~Run() {
        if (!reaped_) {
            signalChild(SIGKILL);
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }

    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // Goes on until both pipes are at their end and the child is reaped, which can happen in
    // either order: a child may close its output early, or leave behind a process that still holds
    // it.
    ChildProcessResult finish() {
        auto lastActivity = Clock::now();
        while (output_.isOpen() || errors_.isOpen() || !reaped_) {
            std::array<pollfd, 4> fds{};
            nfds_t count = 0;
            const auto add = [&](int fd) {
                if (fd >= 0) fds[count++] = pollfd{fd, POLLIN, 0};
            };
            add(output_.get());
            add(errors_.get());
            add(wakeFd_);
            if (!reaped_) add(pidFd_.get());

            const int timeout = pollTimeout(lastActivity);
            const int ready = ::poll(fds.data(), count, timeout);
            if (ready < 0 && errno != EINTR) throwErrno(errno, "poll");

            // A single | on purpose: with || the error pipe would not be read in a round that
            // brought output, and a child blocked on a full error pipe could stall.
            if (drain(output_, true) | drain(errors_, false)) lastActivity = Clock::now();
            if (!reaped_) tryReap();

            std::uint64_t wakes = 0;
            // Reading resets the eventfd's counter, so one stop is handled once. Without a stop
            // the read fails at once, as the descriptor is non-blocking.
            if (::read(wakeFd_, &wakes, sizeof wakes) > 0) {
                cancelled_ = true;
                beginEnding();
            }
            // Measured from the last bytes on either pipe, not from the start, so a child that
            // keeps writing is never timed out.
            if (limits_.idleTimeout && !ending_ && Clock::now() - lastActivity >= *limits_.idleTimeout) {
                timedOut_ = true;
                beginEnding();
            }
            if (ending_ && Clock::now() >= killDeadline_) {
                signalChild(SIGKILL);
                // Marks SIGKILL as sent, so it is not repeated and no longer shortens the poll.
                killDeadline_ = Clock::time_point::max();
            }
            // Once the child is gone, a cancelled or ended run does not wait for
            // the pipes: something it started may still hold them.
            if (reaped_ && ending_) {
                if (output_.isOpen() || errors_.isOpen()) signalGroup(SIGKILL);
                break;
            }
        }
        // Comes before any result, so a stop seen in the loop wins even over a child that ended
        // normally, and the collected output is dropped.
        if (cancelled_) throw CancelledError();

        ChildProcessResult result;
        result.timedOut = timedOut_;
        result.signalled = WIFSIGNALED(status_);
        // Exit code 3 gives 3; death by SIGTERM gives 15, which only `signalled` tells apart from
        // an exit code of 15.
        result.status = WIFEXITED(status_) ? WEXITSTATUS(status_) : WIFSIGNALED(status_) ? WTERMSIG(status_) : status_;
        result.output = std::move(collectedOutput_);
        result.errors = std::move(collectedErrors_);
        return result;
    }

private:
    int pollTimeout(Clock::time_point lastActivity) const {
        auto wait = Clock::duration::max();
        // Without a pidfd nothing wakes poll() when the child ends, so the loop looks every 20 ms.
        if (pidFd_.get() < 0 && !reaped_) wait = std::chrono::milliseconds(20);
        if (limits_.idleTimeout && !ending_) wait = std::min(wait, lastActivity + *limits_.idleTimeout - Clock::now());
        if (ending_ && killDeadline_ != Clock::time_point::max()) wait = std::min(wait, killDeadline_ - Clock::now());
        if (wait == Clock::duration::max()) return -1;
        // Rounded up, because 0.4 ms cut to 0 would make the loop spin until the deadline. An
        // overdue deadline gives 0, and a wait above a minute is cut to 60,000 ms and worked out
        // again in the next round.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
        return static_cast<int>(std::clamp<long long>(ms, 0, 60'000));
    }

    // Reads what is there; true when anything came. Closes the pipe at its end.
    bool drain(FileDescriptor& pipe, bool isOutput) {
        if (!pipe.isOpen()) return false;
        bool any = false;
        std::array<char, 65536> buffer;
        for (;;) {
            const ssize_t n = ::read(pipe.get(), buffer.data(), buffer.size());
            if (n > 0) {
                any = true;
                const std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
                if (isOutput) takeOutput(chunk);
                else takeErrors(chunk);
                continue;
            }
            // Zero means that every writer has closed the pipe. Other errors, normally that
            // nothing is there yet, leave it open for the next poll.
            if (n == 0) {
                pipe.reset();
                if (isOutput) partialLine_.clear();  // an unterminated last line is never delivered
            } else if (errno == EINTR) {
                continue;
            }
            return any;
        }
    }

    void takeOutput(std::string_view chunk) {
        collectedOutput_.append(chunk);
        // Lines are split on bytes and decoded whole, so a character split across
        // two reads stays one character.
        partialLine_.append(chunk);
        // Reads of "ab" and then "c\nde" deliver "abc" and keep "de" for the next chunk.
        std::size_t start = 0;
        for (std::size_t end; (end = partialLine_.find('\n', start)) != std::string::npos; start = end + 1) {
            if (onLine_) {
                const std::string line = utf8Repaired(std::string_view(partialLine_).substr(start, end - start));
                onLine_(trimmed(line));
            }
        }
        partialLine_.erase(0, start);
    }

    void takeErrors(std::string_view chunk) {
        collectedErrors_.append(chunk);
        // The end of the text is what stays. With a cap of 100 and 40 to keep, 110 bytes lose
        // their first 70; trimming below the cap spares an erase at each chunk.
        if (collectedErrors_.size() > limits_.errorCap) {
            collectedErrors_.erase(0, collectedErrors_.size() - std::min(limits_.errorKeep, collectedErrors_.size()));
        }
    }

    void tryReap() {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // From here on the pid may belong to another process, so signalChild() does nothing
            // any more.
            reaped_ = true;
            status_ = status;
            pidFd_.reset();
        }
    }

    void beginEnding() {
        // A second reason to end, such as a stop after a timeout, neither repeats SIGTERM nor
        // extends the grace period.
        if (ending_) return;
        ending_ = true;
        signalChild(SIGTERM);
        killDeadline_ = Clock::now() + limits_.grace;
    }

    void signalChild(int signal) {
        if (reaped_) return;
        ::kill(pid_, signal);
        ::kill(-pid_, signal);
    }

    // While one of its pipes is still open, a member of the child's group is alive,
    // so the group's id cannot have been reused.
    void signalGroup(int signal) { ::kill(-pid_, signal); }

    const pid_t pid_;
    FileDescriptor output_;
    FileDescriptor errors_;
    const int wakeFd_;
    const ChildProcess::LineHandler& onLine_;
    const ChildProcess::Limits& limits_;
    FileDescriptor pidFd_;

    std::string collectedOutput_;
    std::string collectedErrors_;
    std::string partialLine_;
    bool reaped_ = false;
    int status_ = 0;
    bool ending_ = false;
    bool cancelled_ = false;
    bool timedOut_ = false;
    // The maximum stands for no kill pending.
    Clock::time_point killDeadline_ = Clock::time_point::max();
};

}  // namespace

ChildProcessResult ChildProcess::run(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                     const LineHandler& onLine, std::stop_token stop, const Limits& limits) {
    // Declared before the callback that writes to it, so it is destroyed after it. The callback's
    // destructor waits for a call in progress, which therefore never meets a closed descriptor.
    FileDescriptor wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.isOpen()) throwErrno(errno, "eventfd");
    // Registered before the start, so a stop that comes at any moment is seen.
    const std::stop_callback onStop(stop, [fd = wake.get()] {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto ignored = ::write(fd, &one, sizeof one);
    });
    // A stop requested beforehand ends here, with no process started.
    if (stop.stop_requested()) throw CancelledError();

    auto [outputRead, outputWrite] = makePipe();
    auto [errorRead, errorWrite] = makePipe();

    std::vector<char*> argv;
    std::string programText = program.string();
    argv.push_back(programText.data());
    // posix_spawn() wants writable char pointers. They point into these copies, which must not be
    // changed or resized until the child has started.
    std::vector<std::string> copies = arguments;
    for (auto& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    {
        SpawnSetup setup(outputWrite.get(), errorWrite.get());
        const int error = ::posix_spawn(&pid, programText.c_str(), &setup.actions, &setup.attributes, argv.data(),
                                        environ);
        // The error is the return value here, not errno.
        if (error != 0) throw std::system_error(error, std::generic_category(), "cannot start " + programText);
    }
    // While this process held a write end itself, the pipes would never reach their end and
    // finish() would not return.
    outputWrite.reset();
    errorWrite.reset();

    Run run(pid, std::move(outputRead), std::move(errorRead), wake.get(), onLine, limits);
    return run.finish();
}

}  // namespace kestrum
