#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kestrum::testing {

// Runs each function in its own forked process at the same time and waits for
// all; true when every child exited with status 0. The children share nothing
// with each other but the file system, as two programs would.
bool runInProcesses(const std::vector<std::function<void()>>& bodies);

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

// Runs `body` in a forked process as the ordinary user (as root: becomes nobody,
// user and group, no other groups); true when it returned without throwing.
bool runAsOrdinaryUser(const std::function<void()>& body);

}  // namespace kestrum::testing
