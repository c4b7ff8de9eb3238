// kestrum-share FILE_OR_URI...: the share sheet that the file manager's "Send to
// Kestrum" opens. Exits with 0 when the share finished and 1 when it was cancelled.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>

#include "core/settings_store.h"
#include "platform/desktop/xdg_workspace.h"
#include "platform/system/signal_stop_bridge.h"
#include "share/share_command_line.h"
#include "share/share_engine.h"
#include "share/share_model.h"
#include "share/share_sheet.h"
#include "ui/qt_main_executor.h"
#include "ui/view_style.h"

int main(int argc, char** argv) {
    using namespace kestrum;
    const ShareCommandLine line = ShareCommandLine::parse(std::vector<std::string>(argv + 1, argv + argc));
    if (line.help) {
        std::fputs(shareUsage.data(), stdout);
        return 0;
    }
    if (line.error) {
        std::fprintf(stderr, "kestrum-share: %s\n%s", line.error->c_str(), shareUsage.data());
        return 2;
    }

    // Every argument is an item: none reaches Qt, which would take some as its own
    // options ("-style", "-display"); Qt reads its environment instead.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    QGuiApplication::setDesktopFileName(QStringLiteral("kestrum-share"));
    ViewStyle::install(app);

    QtMainExecutor main;
    XdgWorkspace workspace;
    ShareModel model(SettingsStore::shared(), main);
    model.setOnFinish([] { QCoreApplication::exit(0); });
    model.setOnCancel([] { QCoreApplication::exit(1); });
    // Upload takes one of two roads: the hand-off to kestrum-uploader, or the upload
    // inside this program. The engine goes before the model it reports into.
    ShareEngine engine(main);
    model.setRoads(&engine);

    // SIGINT and SIGTERM cancel the share, which removes its work folder.
    std::stop_source stop;
    SignalStopBridge stopSignals(stop, std::chrono::seconds(10),
                             [&main, &model](int) { main.post([&model] { model.cancel(); }); });

    int status = 1;
    {
        ShareSheet sheet(model, workspace);
        sheet.centreOnScreen();
        sheet.show();
        model.start(line.items);
        status = QApplication::exec();
    }
    return stopSignals.exitStatus(status);
}
