/*
 * Runs functions of the test program in fresh processes of the same program. The parent turns each
 * ChildRun into a command line, starts it through a StartLine, releases the started children
 * together and then judges their exit statuses. In the child, runChildBodyIfAsked reads the same
 * options back, drops root if told to, waits at the start line and calls the body registered under
 * the name. Exit status 0 means the body returned, 1 that it or the change of user failed, 2 that
 * the name is unknown.
 */
#include "support/child_processes.h"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <map>
#include <stdexcept>
#include <string_view>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kestrum::testing {

namespace {

constexpr std::string_view kBodyOption = "--kestrum-child-body=";
constexpr std::string_view kArgumentsOption = "--kestrum-child-arguments=";
constexpr std::string_view kOrdinaryUserOption = "--kestrum-child-as-ordinary-user";
// "READY,GO": descriptors of the start line that runInProcesses holds its children at.
constexpr std::string_view kStartOption = "--kestrum-child-start=";

// A static inside a function is built on first use, so the map is there for the first ChildBody
// constructed at namespace scope, whatever order the source files are initialized in.
std::map<std::string, ChildBody::Function>& bodies() {
    static std::map<std::string, ChildBody::Function> all;
    return all;
}

std::vector<std::string> commandLine(const ChildRun& run, bool asOrdinaryUser) {
    // The link is resolved in the test program itself, since /proc/self/exe names whichever
    // process looks at it. The JSON travels as one argument with no shell between, so it needs no
    // quoting.
    std::vector<std::string> line{std::filesystem::read_symlink("/proc/self/exe").string(),
                                  std::string(kBodyOption) + run.body.name(),
                                  std::string(kArgumentsOption) + run.arguments.dump()};
    if (asOrdinaryUser) line.emplace_back(kOrdinaryUserOption);
    return line;
}

// The start line's ends in a child: above the descriptors a test program opens.
constexpr int kReadyInChild = 200;
constexpr int kGoInChild = 201;

// Goes on waiting after a failure, so that no child is left unreaped. A child ended by a signal
// counts as failed, as does one with a nonzero status.
bool waitForAll(const std::vector<pid_t>& children) {
    bool ok = true;
    for (pid_t child : children) {
        int status = 0;
        pid_t waited = -1;
        do {
            waited = ::waitpid(child, &status, 0);
        } while (waited < 0 && errno == EINTR);
        ok = ok && waited == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return ok;
}

// Each child says it is ready on one pipe and starts when the other closes, so that
// none begins before the last has been started.
class StartLine {
public:
    StartLine() {
        if (::pipe2(ready_, O_CLOEXEC) != 0 || ::pipe2(go_, O_CLOEXEC) != 0) {
            throw std::runtime_error("cannot make the children's start line");
        }
    }
    ~StartLine() {
        // An end that release has closed is -1 and is skipped: its number may belong to another
        // file by now.
        for (int fd : {ready_[0], ready_[1], go_[0], go_[1]}) {
            if (fd >= 0) ::close(fd);
        }
    }
    StartLine(const StartLine&) = delete;
    StartLine& operator=(const StartLine&) = delete;

    // Starts the command line as a child held at this line; its pid, or -1.
    pid_t start(std::vector<std::string> line) const {
        line.push_back(std::string(kStartOption) + std::to_string(kReadyInChild) + "," + std::to_string(kGoInChild));
        std::vector<char*> argv;
        for (auto& argument : line) argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        // The copies stay open across exec; the pipes themselves close there.
        ::posix_spawn_file_actions_adddup2(&actions, ready_[1], kReadyInChild);
        ::posix_spawn_file_actions_adddup2(&actions, go_[0], kGoInChild);
        pid_t pid = -1;
        const int failed = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        ::posix_spawn_file_actions_destroy(&actions);
        return failed == 0 ? pid : -1;
    }

    // Once every child is started: waits until all are ready (or gone), then lets them go.
    void release(std::size_t children) {
        // The parent's own write end has to go first, or the read below would never see end of
        // file when a child dies before it is ready.
        closeEnd(ready_[1]);
        closeEnd(go_[0]);
        char signal = 0;
        // One byte arrives per ready child. If one of three dies early, two bytes are counted,
        // then read gives 0 because no writer is left, and the loop ends instead of hanging.
        for (std::size_t ready = 0; ready < children;) {
            const ssize_t got = ::read(ready_[0], &signal, 1);
            if (got == 1) ++ready;
            else if (got == 0 || errno != EINTR) break;
        }
        // This was the only write end of the pipe, as close-on-exec kept it out of the children,
        // so the blocked read in each child now returns 0.
        closeEnd(go_[1]);
    }

    // In the child, before its body.
    static void await(std::string_view option) {
        // For "200,201" the comma is at 3, which gives 200 to report on and 201 to wait on.
        const auto comma = option.find(',');
        const int ready = std::stoi(std::string(option.substr(0, comma)));
        const int go = std::stoi(std::string(option.substr(comma + 1)));
        (void)!::write(ready, "r", 1);
        ::close(ready);
        char signal = 0;
        // Nothing is ever written to this pipe: read blocks until the parent closes its end or
        // dies, and is repeated only when a signal interrupts it.
        while (::read(go, &signal, 1) < 0 && errno == EINTR) {
        }
        ::close(go);
    }

private:
    static void closeEnd(int& fd) {
        ::close(fd);
        fd = -1;
    }

    int ready_[2] = {-1, -1};
    int go_[2] = {-1, -1};
};

// A run that cannot be started does not stop the others. Only started children are counted for
// release, and waitForAll comes before the test of started so that they are reaped in that case
// too.
bool runAll(const std::vector<ChildRun>& runs, bool asOrdinaryUser) {
    StartLine startLine;
    std::vector<pid_t> children;
    bool started = true;
    for (const auto& run : runs) {
        const pid_t pid = startLine.start(commandLine(run, asOrdinaryUser));
        if (pid < 0) started = false;
        else children.push_back(pid);
    }
    startLine.release(children.size());
    return waitForAll(children) && started;
}

}  // namespace

ChildBody::ChildBody(std::string name, Function function) : name_(std::move(name)) {
    // emplace leaves an existing entry alone and reports it. For a body at namespace scope the
    // exception leaves static initialization, which ends the program before main.
    if (!bodies().emplace(name_, std::move(function)).second) {
        throw std::logic_error("two child bodies named " + name_);
    }
}

void check(bool condition, const std::string& what) {
    if (!condition) throw std::runtime_error(what);
}

bool runInProcesses(const std::vector<ChildRun>& runs) { return runAll(runs, false); }

std::vector<std::string> childCommandLine(const ChildRun& run) { return commandLine(run, false); }

OrdinaryUser ordinaryUser() {
    const bool root = ::geteuid() == 0;
    const uid_t uid = root ? kNobody : ::geteuid();
    const passwd* entry = ::getpwuid(uid);
    // Where the user has no passwd entry the number stands in as the name, such as "65534".
    return {uid, root ? kNobody : ::getegid(), entry != nullptr ? entry->pw_name : std::to_string(uid)};
}

void giveToOrdinaryUser(const std::filesystem::path& path, unsigned mode) {
    const auto user = ordinaryUser();
    // The mode is set after the owner because chown can clear the set-user-ID and set-group-ID
    // bits.
    if (::chown(path.c_str(), user.uid, user.gid) != 0 || ::chmod(path.c_str(), mode) != 0) {
        throw std::runtime_error("cannot give " + path.string() + " to " + user.name);
    }
}

bool runAsOrdinaryUser(const ChildBody& body, const nlohmann::json& arguments) {
    return runAll({{body, arguments}}, true);
}

std::optional<int> runChildBodyIfAsked(int argc, char** argv) {
    std::optional<std::string> name;
    std::string arguments = "{}";
    std::string_view startOption;
    bool asOrdinaryUser = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.starts_with(kBodyOption)) name = argument.substr(kBodyOption.size());
        else if (argument.starts_with(kArgumentsOption)) arguments = argument.substr(kArgumentsOption.size());
        else if (argument.starts_with(kStartOption)) startOption = argument.substr(kStartOption.size());
        else if (argument == kOrdinaryUserOption) asOrdinaryUser = true;
    }
    // Without a body option this is the test program itself, and main goes on with its tests.
    if (!name) return std::nullopt;

    // The order matters: changing groups needs root, which setuid gives up, so setuid comes last.
    // A child not running as root has nothing to drop and stays the user it is.
    if (asOrdinaryUser && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
        std::fprintf(stderr, "child %s: cannot become nobody\n", name->c_str());
        return 1;
    }
    const auto found = bodies().find(*name);
    if (found == bodies().end()) {
        std::fprintf(stderr, "child %s: no such body in this program\n", name->c_str());
        return 2;
    }
    // The change of user and the lookup are done by now, so a child that fails at either exits
    // without reporting ready, and release sees its pipe end close.
    if (!startOption.empty()) StartLine::await(startOption);
    const std::string who = asOrdinaryUser ? " as " + ordinaryUser().name : "";
    try {
        // Parsing happens inside the try block, so malformed arguments are reported like a failure
        // of the body.
        found->second(nlohmann::json::parse(arguments));
        return 0;
    } catch (const std::exception& error) {
        // The test sees only the exit status: say here why.
        std::fprintf(stderr, "child %s%s failed: %s\n", name->c_str(), who.c_str(), error.what());
    } catch (...) {
        std::fprintf(stderr, "child %s%s failed\n", name->c_str(), who.c_str());
    }
    return 1;
}

}  // namespace kestrum::testing
