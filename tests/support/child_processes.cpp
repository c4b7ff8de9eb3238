#include "support/child_processes.h"

#include <exception>
#include <stdexcept>

#include <grp.h>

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

bool runAsNobody(const std::function<void()>& body) {
    return runInProcesses({[&] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
            throw std::runtime_error("cannot become nobody");
        }
        body();
    }});
}

}  // namespace kestrum::testing
