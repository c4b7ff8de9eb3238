#pragma once

#include <functional>

#include <QObject>
#include <QPointer>

#include "app/app_delegate.h"
#include "app/app_services.h"
#include "app/settings_window.h"

class QWidget;

namespace kestrum {

// The application's windows and event loop as the launch rules see them: its
// settings window (one at most, made when it is shown and deleted when it is
// closed), the activation policy, timers and the end of the event loop.
//
// Activation policy: on this desktop a program is in the task switcher exactly
// while it shows a window, so the policy says whether the settings window may be
// open. Regular: it may; accessory: the application lives in the tray only, and
// an open settings window closes. Showing the window makes the policy regular.
class UploaderApp : public QObject, public AppDelegate::Shell {
    Q_OBJECT
public:
    using ActivationPolicy = AppDelegate::ActivationPolicy;

    explicit UploaderApp(AppServices services, QObject* parent = nullptr);
    ~UploaderApp() override;

    // Shows the settings window, making it first when none is open, and brings it
    // to the front.
    void showWindow();
    SettingsWindow* window() const { return window_; }

    ActivationPolicy activationPolicy() const { return policy_; }

    // AppDelegate::Shell
    bool hasVisibleMainWindow() const override;
    void showMainWindow() override { showWindow(); }
    void closeMainWindows() override;
    void setActivationPolicy(ActivationPolicy policy) override;
    void after(std::chrono::milliseconds delay, std::function<void()> work) override;
    void quit() override { quitLoop(); }

    // The settings window closed (and was deleted).
    std::function<void()> onWindowClosed = [] {};
    // Where the desktop has no tray: the content of the tray's panel, shown in the
    // settings window's Uploads tab, and whether that tab is the one to show first
    // (a job runs or needs the user).
    struct UploadsPage {
        QWidget* page;
        bool wantsUser;
    };
    std::function<UploadsPage()> makeUploadsPanel;
    // Ends the event loop (tests record it instead).
    std::function<void()> quitLoop;

private:
    AppServices services_;
    QPointer<SettingsWindow> window_;
    ActivationPolicy policy_ = ActivationPolicy::regular;
};

}  // namespace kestrum
