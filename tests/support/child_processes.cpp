#include "support/child_processes.h"

#include <cstdio>
#include <exception>
#include <stdexcept>

#include <grp.h>
#include <pwd.h>

#include <sys/wait.h>
#include <unistd.h>

namespace kestrum::testing {

bool runInProcesses(const std::vector<std::function<void()>>& bodies) {
    std::vector<pid_t> children;
    for (const auto& body : bodies) {
        const pid_t pid = fork();
        if (pid == 0) {
            int status = 0;
            try {
                body();
            } catch (const std::exception& error) {
                // The parent only sees the status: say here why.
                std::fprintf(stderr, "child process failed: %s\n", error.what());
                status = 1;
            } catch (...) {
                status = 1;
            }
            _exit(status);
        }
        if (pid < 0) return false;
        children.push_back(pid);
    }
    bool ok = true;
    for (pid_t child : children) {
        int status = 0;
        while (waitpid(child, &status, 0) < 0) {
        }
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return ok;
}

OrdinaryUser ordinaryUser() {
    const bool root = ::geteuid() == 0;
    const uid_t uid = root ? kNobody : ::geteuid();
    const passwd* entry = ::getpwuid(uid);
    return {uid, root ? kNobody : ::getegid(), entry != nullptr ? entry->pw_name : std::to_string(uid)};
}

void giveToOrdinaryUser(const std::filesystem::path& path, unsigned mode) {
    const auto user = ordinaryUser();
    if (::chown(path.c_str(), user.uid, user.gid) != 0 || ::chmod(path.c_str(), mode) != 0) {
        throw std::runtime_error("cannot give " + path.string() + " to " + user.name);
    }
}

bool runAsOrdinaryUser(const std::function<void()>& body) {
    const bool root = ::geteuid() == 0;
    return runInProcesses({[&] {
        if (root && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
            throw std::runtime_error("cannot become nobody");
        }
        body();
    }});
}

}  // namespace kestrum::testing
