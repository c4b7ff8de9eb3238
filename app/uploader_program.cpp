/*
 * Takes the program from launch to exit status. The single instance is claimed first, and only the
 * first claimant goes on to build the runner, the windows and the delegate. Callbacks then tie
 * them together: window closes, later launches, tray choices and stop signals all end in the
 * delegate. The event loop starts once everything is wired; after it the deletion dialog is shut
 * down, and then the locals go in reverse order.
 */
#include "app/uploader_program.h"

#include <atomic>
#include <chrono>
#include <cstdio>

#include <QApplication>

#include "app/app_delegate.h"
#include "app/app_icon.h"
#include "app/app_version.h"
#include "app/deletion_dialog.h"
#include "app/folder_access_check.h"
#include "app/menu_bar_panel.h"
#include "app/single_instance.h"
#include "app/tray_item.h"
#include "app/uploader_app.h"
#include "app/uploader_changes.h"
#include "core/diagnostics_log.h"
#include "core/kestrum_client.h"
#include "core/settings_store.h"
#include "platform/desktop/xdg_workspace.h"
#include "platform/system/app_paths.h"
#include "platform/system/signal_stop_bridge.h"
#include "queue/background_uploader.h"
#include "ui/qt_main_executor.h"

namespace kestrum {

namespace {

void describeApplication() {
    QApplication::setApplicationName(QStringLiteral("kestrum-uploader"));
    QApplication::setApplicationDisplayName(QStringLiteral("Kestrum Uploader"));
    QApplication::setApplicationVersion(QString::fromStdString(AppVersion::version()));
    // The desktop entry's name: Wayland's app id and how docks match the windows.
    QGuiApplication::setDesktopFileName(QStringLiteral("kestrum-uploader"));
    QApplication::setWindowIcon(applicationIcon());
}

// None when there is no container; the instance claim is then made without a lock path.
std::optional<std::filesystem::path> lockFile() {
    const auto container = AppPaths::container();
    if (!container) return std::nullopt;
    return *container / "kestrum-uploader.lock";
}

// Undoes the conversion made before the claim, both through UTF-8, so a later launch reaches the
// delegate as the same string type as this one's arguments.
std::vector<std::string> toStrings(const QStringList& arguments) {
    std::vector<std::string> strings;
    for (const QString& argument : arguments) strings.push_back(argument.toStdString());
    return strings;
}

}  // namespace

int UploaderProgram::run(const std::vector<std::string>& arguments) {
    describeApplication();

    QStringList handed;
    for (const auto& argument : arguments) handed << QString::fromStdString(argument);
    SingleInstance instance(QDBusConnection::sessionBus(), QString::fromLatin1(SingleInstance::busName), lockFile());
    // Both early returns come before the runner or a window exists, so a second process starts no
    // work.
    switch (instance.claim(handed)) {
        case SingleInstance::Claim::first: break;
        case SingleInstance::Claim::handedOver: return 0;
        case SingleInstance::Claim::runningElsewhere:
            std::fputs("Kestrum Uploader is already running, in a session this one cannot reach.\n", stderr);
            return 1;
    }

    // Declaration order matters here: the runner is destroyed before the dialog and the executor
    // it refers to.
    QtMainExecutor main;
    XdgWorkspace workspace;
    SettingsStore& settings = SettingsStore::shared();
    DeletionDialog deletions;
    BackgroundUploader uploader(settings, main);
    uploader.confirmDeletion = [&deletions](const std::vector<LibraryAsset>& assets) {
        return deletions.confirmDeletion(assets);
    };
    UploaderChanges changes(uploader);

    UploaderApp app({settings, main, sharedHttpSession(), workspace, ServiceSite::current(),
                     UpdateChecker::Running::current()});
    // The delegate runs each check on a thread of its own; one at a time, so the
    // folders are never probed twice at once.
    std::atomic_flag checking;
    AppDelegate delegate(arguments, app, main, uploader);
    delegate.checkFolderAccess = [&checking] {
        // test_and_set returns the old value, so testing and claiming are one step and two threads
        // cannot both pass.
        if (checking.test_and_set()) {
            log("access check: already running; this request is ignored");
            return;
        }
        FolderAccessCheck::run(FolderAccessCheck::Setup::forUser());
        checking.clear();
    };
    // The delegate is destroyed before the application, whose destructor disconnects the window
    // before deleting it, so that deletion does not call back here.
    app.onWindowClosed = [&delegate] { delegate.mainWindowClosed(); };
    const auto open = [&delegate] { delegate.openWindow(); };
    const auto quit = [&delegate] { delegate.terminate(); };

    TrayItem::addBundledIconTheme();
    std::unique_ptr<TrayItem> tray;
    if (delegate.mode() != AppDelegate::Mode::folderAccessCheck) {
        if (TrayItem::trayAvailable()) {
            tray = std::make_unique<TrayItem>(uploader, changes, open, quit);
        } else {
            // No tray on this desktop: notifications still tell how uploads went, and
            // the settings window shows the panel's content.
            log("tray: the desktop shows no tray; the settings window shows the uploads");
            // showWindow calls this for each window it makes, so a reopened window gets a new
            // panel. It must be set before the first window is made, or that one has no Uploads
            // tab.
            app.makeUploadsPanel = [&] {
                auto* panel = new MenuBarPanel(uploader, changes, open, quit, nullptr, MenuBarPanel::Place::window);
                return UploaderApp::UploadsPage{panel, panel->needsUser()};
            };
        }
    }

    QObject::connect(&instance, &SingleInstance::launched, &app,
                     [&delegate](const QStringList& later) { delegate.handleLaunch(toStrings(later)); });
    // SIGINT and SIGTERM quit as Quit does: a running upload saves its job first.
    std::stop_source stop;
    // Posting runs the quit from the main executor, not inside the bridge's callback.
    const SignalStopBridge stopSignals(stop, std::chrono::seconds(10), [&main, &delegate](int) {
        main.post([&delegate] {
            log("quit: asked to stop by a signal");
            delegate.terminate();
        });
    });
    delegate.start();
    const int status = QApplication::exec();
    // A photo question still open is a no, so that the runner's threads can end.
    deletions.shutDown();
    // Does nothing when no tray was made; otherwise the item goes while the delegate and runner
    // its callbacks use still exist.
    tray.reset();
    return stopSignals.exitStatus(status);
}

}  // namespace kestrum
