#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace kestrum {

// Shows notifications through the desktop's notification service
// (org.freedesktop.Notifications on the session bus) as "Kestrum Uploader" with the
// icon "kestrum-uploader". Bodies are plain text, escaped for a service that reads
// markup. post() returns at once; a thread of this object sends in
// order, each call bounded by a time-out, and reports what could not be shown (no
// bus, no service) to the failure handler on that thread.
class DesktopNotifier {
public:
    using FailureHandler = std::function<void(const std::string& message)>;

    explicit DesktopNotifier(FailureHandler onFailure);
    // Sends what was posted, then joins the thread.
    ~DesktopNotifier();
    DesktopNotifier(const DesktopNotifier&) = delete;
    DesktopNotifier& operator=(const DesktopNotifier&) = delete;

    void post(std::string title, std::string body);
    // Waits until everything posted so far was sent or reported.
    void flush();

    // The text with &, <, >, " and ' as markup entities, for a service that reads
    // bodies as markup.
    static std::string markupEscaped(std::string_view text);

    static constexpr const char* appName = "Kestrum Uploader";
    static constexpr const char* iconName = "kestrum-uploader";

private:
    void run();

    FailureHandler onFailure_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<std::string, std::string>> queue_;
    std::uint64_t posted_ = 0;
    std::uint64_t handled_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace kestrum
