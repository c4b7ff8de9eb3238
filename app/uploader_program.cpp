#include "app/uploader_program.h"

#include <cstdio>

#include <QApplication>

#include "app/app_icon.h"
#include "app/app_version.h"
#include "app/single_instance.h"
#include "app/uploader_app.h"
#include "core/kestrum_client.h"
#include "core/settings_store.h"
#include "platform/app_paths.h"
#include "platform/xdg_workspace.h"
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

std::optional<std::filesystem::path> lockFile() {
    const auto container = AppPaths::container();
    if (!container) return std::nullopt;
    return *container / "kestrum-uploader.lock";
}

}  // namespace

int UploaderProgram::run(const std::vector<std::string>& arguments) {
    describeApplication();

    QStringList handed;
    for (const auto& argument : arguments) handed << QString::fromStdString(argument);
    SingleInstance instance(QDBusConnection::sessionBus(), QString::fromLatin1(SingleInstance::busName), lockFile());
    switch (instance.claim(handed)) {
        case SingleInstance::Claim::first: break;
        case SingleInstance::Claim::handedOver: return 0;
        case SingleInstance::Claim::runningElsewhere:
            std::fputs("Kestrum Uploader is already running, in a session this one cannot reach.\n", stderr);
            return 1;
    }

    QtMainExecutor main;
    XdgWorkspace workspace;
    UploaderApp app({SettingsStore::shared(), main, sharedHttpSession(), workspace, ServiceSite::current(),
                     UpdateChecker::Running::current()});
    QObject::connect(&instance, &SingleInstance::launched, &app, [&app](const QStringList& later) {
        std::vector<std::string> launch;
        for (const QString& argument : later) launch.push_back(argument.toStdString());
        app.handleLaunch(launch);
    });
    app.start(LaunchArguments::parse(arguments));
    return QApplication::exec();
}

}  // namespace kestrum
