#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/launch_arguments.h"
#include "base/main_executor.h"

namespace kestrum {

class AppSignalListener;
class BackgroundUploader;

// How the application was launched, when it shows its settings window, when it
// lives in the tray only, and when it quits. Plain C++ on the main thread; the
// windows and the event loop are reached through Shell.
//
// Launch modes (decided once, when made):
//   foreground  no switch, no young launch marker: the policy stays regular, the
//               settings window shows and stays;
//   background  "--background", or a "LaunchForUploads" marker younger than 60 s:
//               accessory; a settings window is closed at 0, 0.05, 0.15, 0.3, 0.6,
//               1 and 2 s unless the user asked for it meanwhile;
//   folder access check  "--check-folder-access" alone: the check, then quit; the
//               queue is neither connected nor run. With "--background" as well, a
//               background launch that runs the check and keeps running.
// Quit paths: the runner idle for 6 s with nothing queued or pending and no window
// shown; the last window closed while nothing runs or waits; Quit. Quitting while
// a job uploads cancels it like Pause, so that it is saved, and waits for that at
// most quitBound before the event loop ends.
class AppDelegate {
public:
    enum class ActivationPolicy { regular, accessory };
    enum class Mode { foreground, background, folderAccessCheck };

    // The windows and the event loop: Qt in the program, a fake in tests.
    class Shell {
    public:
        virtual ~Shell() = default;
        // The settings window is shown (panels and dialogs do not count).
        virtual bool hasVisibleMainWindow() const = 0;
        virtual void showMainWindow() = 0;
        virtual void closeMainWindows() = 0;
        virtual void setActivationPolicy(ActivationPolicy policy) = 0;
        // Runs `work` on the main thread after `delay`.
        virtual void after(std::chrono::milliseconds delay, std::function<void()> work) = 0;
        // Ends the event loop.
        virtual void quit() = 0;
    };

    static constexpr std::chrono::seconds launchMarkerMaxAge{60};
    static constexpr std::chrono::seconds quitBound{5};
    static const std::vector<std::chrono::milliseconds>& closeDelays();

    // Decides the launch mode from the whole command line; reads (and deletes) the
    // launch marker only when neither switch is given.
    AppDelegate(const std::vector<std::string>& arguments, Shell& shell, MainExecutor& main,
                BackgroundUploader& uploader);
    // Joins a folder access check that still runs.
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // The folder access check; runs on a thread of its own. Set before start().
    std::function<void()> checkFolderAccess = [] {};
    // Whether the cross-process signals are listened to (tests without a bus turn it off).
    bool listensForSignals = true;

    Mode mode() const { return mode_; }
    bool isBackgroundLaunch() const { return mode_ != Mode::foreground; }
    bool windowWanted() const { return windowWanted_; }

    // The start-up sequence: sets the policy, then either runs the folder access
    // check and quits, or listens for the signals, schedules the closings of a
    // background launch, connects the queue runner and refreshes it once.
    void start();
    // A later launch's command line (the running application got it handed over).
    void handleLaunch(const std::vector<std::string>& arguments);
    // The user opened the application again: shows the settings window when none is.
    void reopen();
    // The tray's "Open Kestrum Uploader".
    void openWindow();
    // The settings window closed.
    void mainWindowClosed();
    // Quit: cancels and saves a running job (bounded by quitBound), then ends.
    void terminate();

    bool uploaderIsIdle() const;
    void closeWindowsUnlessWanted();
    void quitIfNoVisibleWindow();
    void becomeAccessoryIfBusy();

private:
    void runCheckInBackground(bool thenQuit);
    void finishQuit();

    Shell& shell_;
    MainExecutor& main_;
    BackgroundUploader& uploader_;
    Mode mode_ = Mode::foreground;
    bool checkAtStart_ = false;
    bool windowWanted_ = true;
    bool quitting_ = false;
    bool quitDone_ = false;
    std::unique_ptr<AppSignalListener> signals_;
    std::vector<std::jthread> checks_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace kestrum
