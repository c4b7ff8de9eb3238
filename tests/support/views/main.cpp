#include <QApplication>
#include <QIcon>
#include <QLocale>

#include <gtest/gtest.h>

#include "support/test_process.h"
#include "ui/view_style.h"

namespace {

QtMessageHandler defaultHandler = nullptr;

// The offscreen platform says these each time a window's size limits change or a
// window is raised; there are no real windows here to limit or raise.
void quietMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.contains(QLatin1String("does not support propagateSizeHints")) ||
        message.contains(QLatin1String("does not support raise()"))) {
        return;
    }
    defaultHandler(type, context, message);
}

}  // namespace

// The views' tests need an application object, and no display: Qt draws offscreen.
int main(int argc, char** argv) {
    if (const auto status = kestrum::testing::startTestProcess(argc, argv)) return *status;
    defaultHandler = qInstallMessageHandler(quietMessages);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The same drawing and numbers on every machine; a locale that groups digits,
    // so that a grouping separator would show.
    QApplication::setStyle(QStringLiteral("Fusion"));
    kestrum::ViewStyle::install(app);
    // Pictures with a desktop's icon theme ("Adwaita") instead of the bundled drawings.
    if (qEnvironmentVariableIsSet("KESTRUM_TEST_ICON_THEME")) {
        QIcon::setThemeName(qEnvironmentVariable("KESTRUM_TEST_ICON_THEME"));
    }
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
