#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/main_executor.h"
#include "platform/files/file_descriptor.h"

struct sd_bus;

namespace kestrum {

// Receives the application's signals (platform/desktop/app_signal.h) from any sender on the
// session bus, on a thread of its own, and posts one call of the handler with the
// signal's name to the main executor per signal received. The match is in place
// when the constructor returns. The executor must outlive this object.
class AppSignalObserver {
public:
    using Handler = std::function<void(const std::string& name)>;

    // Throws BusError when there is no session bus.
    AppSignalObserver(MainExecutor& main, Handler handler);
    // Stops the thread and joins it; calls posted but not yet run do nothing.
    ~AppSignalObserver();
    AppSignalObserver(const AppSignalObserver&) = delete;
    AppSignalObserver& operator=(const AppSignalObserver&) = delete;

    struct Delivery;

private:
    void run();

    std::unique_ptr<Delivery> delivery_;
    sd_bus* bus_ = nullptr;
    FileDescriptor wake_;
    std::thread thread_;
};

}  // namespace kestrum
