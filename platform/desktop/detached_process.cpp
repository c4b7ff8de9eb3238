#include "platform/desktop/detached_process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/files/file_descriptor.h"

extern char** environ;

namespace kestrum {

namespace {

[[noreturn]] void throwErrno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// Runs in the grandchild, between fork and exec: async-signal-safe calls only.
[[noreturn]] void execute(const char* program, char* const* argv, int reportFd) {
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        if (null > STDERR_FILENO) ::close(null);
    }
    // Everything else closes at exec; the report pipe stays open until then.
    ::syscall(SYS_close_range, STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);

    // Default signal handling and an empty mask, whatever this process set up.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &standard, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    ::execve(program, argv, environ);
    const int error = errno;
    [[maybe_unused]] const auto written = ::write(reportFd, &error, sizeof error);
    ::_exit(127);
}

}  // namespace

void DetachedProcess::start(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    // Everything the children need is made before forking.
    const std::string path = program.string();
    std::vector<std::string> strings;
    strings.reserve(arguments.size() + 1);
    strings.push_back(path);
    strings.insert(strings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& text : strings) argv.push_back(text.data());
    argv.push_back(nullptr);

    // The grandchild reports a failed exec through this pipe; a successful one
    // closes it (close-on-exec).
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throwErrno(errno, "pipe2");
    FileDescriptor reportRead(fds[0]);
    FileDescriptor reportWrite(fds[1]);

    // Twice forked: the middle process leaves at once, so the program is adopted
    // by the system instead of becoming our zombie.
    const pid_t middle = ::fork();
    if (middle < 0) throwErrno(errno, "fork");
    if (middle == 0) {
        ::setsid();
        const pid_t grandchild = ::_Fork();
        if (grandchild == 0) execute(path.c_str(), argv.data(), reportWrite.get());
        ::_exit(grandchild < 0 ? errno : 0);
    }
    reportWrite.reset();

    int status = 0;
    while (::waitpid(middle, &status, 0) < 0) {
        if (errno != EINTR) throwErrno(errno, "waitpid");
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throwErrno(WIFEXITED(status) ? WEXITSTATUS(status) : EAGAIN, "fork");
    }
    int error = 0;
    ssize_t got;
    while ((got = ::read(reportRead.get(), &error, sizeof error)) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof error)) throwErrno(error, "Couldn't start " + path);
}

}  // namespace kestrum
