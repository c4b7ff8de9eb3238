#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrum::testing {

// What a test runs in another process, as another program or another user would:
// the test program started again (fork and exec, so the child has every thread and
// lock it needs, which a forked copy of a process with threads has not), running
// only this function with the arguments given. Defined at namespace scope, under a
// name of its own in the program; it fails by throwing (see check), and the child
// prints why.
class ChildBody {
public:
    using Function = std::function<void(const nlohmann::json& arguments)>;
    ChildBody(std::string name, Function function);
    ChildBody(const ChildBody&) = delete;
    ChildBody& operator=(const ChildBody&) = delete;

    const std::string& name() const { return name_; }

private:
    std::string name_;
};

// Throws `what` unless `condition` holds: a body's expectation.
void check(bool condition, const std::string& what);

struct ChildRun {
    const ChildBody& body;
    nlohmann::json arguments = nlohmann::json::object();
};

// Runs each in its own process at the same time and waits for all; true when every
// child exited with status 0. The children share nothing with each other or the
// test but the file system and the environment, as programs would.
bool runInProcesses(const std::vector<ChildRun>& runs);

// The command line that runs `run` in a child (for a caller that must do something
// of its own between fork and exec, such as being traced).
std::vector<std::string> childCommandLine(const ChildRun& run);

// The user nobody, as whom root runs permission cases: root passes every check.
inline constexpr unsigned kNobody = 65534;

// The user a permission case runs as: nobody when the tests run as root, else the
// user who runs them, to whom permissions apply as they are.
struct OrdinaryUser {
    unsigned uid;
    unsigned gid;
    std::string name;
};
OrdinaryUser ordinaryUser();
// Gives `path` to the ordinary user with `mode`; throws when it cannot.
void giveToOrdinaryUser(const std::filesystem::path& path, unsigned mode);

// Runs `body` in a child as the ordinary user (as root, the child becomes nobody,
// user and group, no other groups, before the body runs); true when it passed.
bool runAsOrdinaryUser(const ChildBody& body, const nlohmann::json& arguments = nlohmann::json::object());

// First thing in a suite's main: in a child, runs the body its command line names
// and gives the process's exit status; none in the test program itself.
std::optional<int> runChildBodyIfAsked(int argc, char** argv);

}  // namespace kestrum::testing
