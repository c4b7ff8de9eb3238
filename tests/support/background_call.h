#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

namespace kestrum::testing {

// A call run on a thread of its own while the test goes on, which must return.
// finish() waits for it and rethrows what it threw. A call still running after the
// limit waits without end: the test program stops there, with `what` on standard
// error, and its child processes with it, since such a thread can neither be
// joined nor outlive the test's fixtures.
class BackgroundCall {
public:
    BackgroundCall(std::string what, std::function<void()> call);
    // Finishes the call if the test did not.
    ~BackgroundCall();
    BackgroundCall(const BackgroundCall&) = delete;
    BackgroundCall& operator=(const BackgroundCall&) = delete;

    void finish(std::chrono::seconds limit = std::chrono::seconds(60));

private:
    std::string what_;
    std::promise<void> done_;
    std::future<void> returned_;
    std::thread thread_;
};

// Runs `call` as a BackgroundCall and finishes it.
void mustReturn(const std::string& what, std::function<void()> call);

}  // namespace kestrum::testing
