#include "app/uploader_app.h"

#include <QApplication>
#include <QTimer>

#include "app/settings_window.h"
#include "core/diagnostics_log.h"

namespace kestrum {

UploaderApp::UploaderApp(AppServices services, QObject* parent) : QObject(parent), services_(std::move(services)) {
    quit = [] { QCoreApplication::quit(); };
    // Quitting is the application's decision (an upload may still run), not Qt's.
    QApplication::setQuitOnLastWindowClosed(false);
}

UploaderApp::~UploaderApp() {
    if (window_) {
        disconnect(window_, nullptr, this, nullptr);
        delete window_;
    }
}

void UploaderApp::start(const LaunchArguments& launch) {
    if (launch.isForeground()) {
        showWindow();
        return;
    }
    // Nothing runs the queue yet: with no window there is nothing left to do.
    log("launch: started in the background with nothing to do; quitting");
    QTimer::singleShot(0, this, [this] { quit(); });
}

void UploaderApp::handleLaunch(const std::vector<std::string>& arguments) {
    const LaunchArguments launch = LaunchArguments::parse(arguments);
    if (launch.background) refreshQueue();
    if (launch.checkFolderAccess) checkFolderAccess();
    if (launch.isForeground()) showWindow();
}

void UploaderApp::showWindow() {
    setActivationPolicy(ActivationPolicy::regular);
    if (!window_) {
        window_ = new SettingsWindow(services_);
        window_->setAttribute(Qt::WA_DeleteOnClose);
        // The settings window is the application's only main window: once it is
        // closed (and so deleted) none is left.
        connect(window_, &QObject::destroyed, this, &UploaderApp::lastWindowClosed);
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void UploaderApp::setActivationPolicy(ActivationPolicy policy) {
    policy_ = policy;
    if (policy == ActivationPolicy::accessory && window_) window_->close();
}

void UploaderApp::lastWindowClosed() {
    if (isIdle()) quit();
}

}  // namespace kestrum
