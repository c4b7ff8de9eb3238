#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>

#include "app/app_services.h"
#include "app/launch_arguments.h"
#include "app/settings_window.h"

namespace kestrum {


// The running application: its settings window (one at most, made when it is shown
// and deleted when it is closed) and what every launch asks for, its own and the
// later ones that hand their arguments over. The queue runner, the tray and the
// launch-mode rules attach through the hooks below.
//
// Activation policy: on this desktop a program is in the task switcher exactly
// while it shows a window, so the policy says whether the settings window may be
// open. Regular: it may; accessory: the application lives in the tray only, and
// an open settings window closes. Showing the window makes the policy regular.
class UploaderApp : public QObject {
    Q_OBJECT
public:
    enum class ActivationPolicy { regular, accessory };

    explicit UploaderApp(AppServices services, QObject* parent = nullptr);
    ~UploaderApp() override;

    // This process's own launch: a foreground launch shows the settings window.
    // Anything else has nothing to do yet: the queue runner will take it over.
    void start(const LaunchArguments& launch);
    // A later launch's command line: "--background" refreshes the queue,
    // "--check-folder-access" asks for the folder check, anything else is a
    // reopen, which shows the settings window.
    void handleLaunch(const std::vector<std::string>& arguments);

    // Shows the settings window, making it first when none is open, and brings it
    // to the front.
    void showWindow();
    SettingsWindow* window() const { return window_; }

    ActivationPolicy activationPolicy() const { return policy_; }
    void setActivationPolicy(ActivationPolicy policy);

    // Hooks for the queue runner's stage; each runs on the main thread.
    // A later launch with "--background": the share program queued a job.
    std::function<void()> refreshQueue = [] {};
    // A later launch with "--check-folder-access".
    std::function<void()> checkFolderAccess = [] {};
    // Whether nothing is uploading or queued: the last window's closing quits then.
    std::function<bool()> isIdle = [] { return true; };
    // Ends the event loop (tests record it instead).
    std::function<void()> quit;

private:
    void lastWindowClosed();

    AppServices services_;
    QPointer<SettingsWindow> window_;
    ActivationPolicy policy_ = ActivationPolicy::regular;
};

}  // namespace kestrum
