#include "app/uploader_app.h"

#include <QApplication>
#include <QTimer>

#include "app/settings_window.h"

namespace kestrum {

UploaderApp::UploaderApp(AppServices services, QObject* parent) : QObject(parent), services_(std::move(services)) {
    quitLoop = [] { QCoreApplication::quit(); };
    // Quitting is the application's decision (an upload may still run), not Qt's.
    QApplication::setQuitOnLastWindowClosed(false);
}

UploaderApp::~UploaderApp() {
    if (window_) {
        disconnect(window_, nullptr, this, nullptr);
        delete window_;
    }
}

void UploaderApp::showWindow() {
    setActivationPolicy(ActivationPolicy::regular);
    if (!window_) {
        window_ = new SettingsWindow(services_);
        if (makeUploadsPanel) {
            const UploadsPage uploads = makeUploadsPanel();
            window_->addUploadsTab(uploads.page, uploads.wantsUser);
        }
        window_->setAttribute(Qt::WA_DeleteOnClose);
        // The settings window is the application's only main window: once it is
        // closed (and so deleted) none is left.
        connect(window_, &QObject::destroyed, this, [this] {
            window_ = nullptr;
            onWindowClosed();
        });
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
}

bool UploaderApp::hasVisibleMainWindow() const { return window_ && window_->isVisible(); }

void UploaderApp::closeMainWindows() {
    if (window_) window_->close();
}

void UploaderApp::setActivationPolicy(ActivationPolicy policy) {
    policy_ = policy;
    if (policy == ActivationPolicy::accessory) closeMainWindows();
}

void UploaderApp::after(std::chrono::milliseconds delay, std::function<void()> work) {
    QTimer::singleShot(delay, this, std::move(work));
}

}  // namespace kestrum
