#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace kestrum::testing {

// A helper program running beside a test (a fake desktop service, a keyring): started
// without a shell, standard input fed with `input` and then closed, standard output
// discarded; ended with SIGTERM and reaped when this object ends.
class BackgroundProcess {
public:
    explicit BackgroundProcess(const std::vector<std::string>& argv, const std::string& input = {});
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// Waits (bounded) until the name has an owner on the session bus.
bool waitForBusName(const std::string& name, std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace kestrum::testing
