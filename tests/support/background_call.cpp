/*
 * Runs a call on its own thread and hands its end, or what it threw, through a promise to the
 * thread that finishes it. That thread waits on the future, which unlike a join can time out. On a
 * timeout the child processes are killed and the program exits.
 */
#include "support/background_call.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace kestrum::testing {

namespace {

// Ends this program's own children (buses, fake services) that would outlive it,
// holding its output open.
void endChildren() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid ...; comm may hold blanks and parentheses.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        // For "42 (a) b) S 7" this reads on from " S 7", so the parent is 7.
        std::istringstream rest(line.substr(close + 1));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == ::getpid()) ::kill(std::stoi(name), SIGKILL);
    }
}

}  // namespace

// thread_ is the last member, so the promise and the future exist before the call can start.
BackgroundCall::BackgroundCall(std::string what, std::function<void()> call)
    : what_(std::move(what)), returned_(done_.get_future()), thread_([this, call = std::move(call)] {
          try {
              call();
              done_.set_value();
          } catch (...) {
              done_.set_exception(std::current_exception());
          }
      }) {}

BackgroundCall::~BackgroundCall() {
    // Once finish() has joined the thread, there is nothing left to wait for.
    if (!thread_.joinable()) return;
    try {
        finish();
    } catch (...) {
        // The test did not ask what it threw.
    }
}

void BackgroundCall::finish(std::chrono::seconds limit) {
    if (returned_.wait_for(limit) == std::future_status::timeout) {
        std::fprintf(stderr, "%s never returned\n", what_.c_str());
        std::fflush(stderr);
        endChildren();
        // Leaves without running destructors, which could pull objects from under the running
        // call.
        std::_Exit(1);
    }
    // Joined before get(), which may throw and would skip the join.
    thread_.join();
    returned_.get();
}

void mustReturn(const std::string& what, std::function<void()> call) {
    BackgroundCall(what, std::move(call)).finish();
}

}  // namespace kestrum::testing
