#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace kestrum::testing {

// A helper program running beside a test (a fake desktop service, a keyring, a
// program under test): started without a shell, standard input fed with `input` and
// then closed, standard output discarded or written to `output`; ended with SIGTERM
// and reaped when this object ends.
class BackgroundProcess {
public:
    explicit BackgroundProcess(const std::vector<std::string>& argv, const std::string& input = {},
                               const std::string& output = "/dev/null");
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Sends the signal and reaps the process; its wait status (-1 when not running).
    int stop(int signal);
    // Waits (bounded) for the process to end by itself; its wait status, or -1.
    int waitForExit(std::chrono::milliseconds limit);

private:
    pid_t pid_ = -1;
};

// Waits (bounded) until the name has an owner on the session bus.
bool waitForBusName(const std::string& name, std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace kestrum::testing
