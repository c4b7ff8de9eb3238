#pragma once

#include <functional>
#include <memory>

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include "ui/model_binding.h"

class QAction;

namespace kestrum {

class BackgroundUploader;
class MenuBarPanel;
class UploaderChanges;

// The application in the desktop's tray (a StatusNotifierItem where the desktop
// has one): shown, hidden and iconed as the queue runner's tray state says.
// Activating it opens the panel as a small frameless window beside the tray; its
// menu holds Open, Pause or Resume, and Quit for trays that only show menus.
class TrayItem : public QObject {
    Q_OBJECT
public:
    TrayItem(BackgroundUploader& uploader, UploaderChanges& changes, std::function<void()> open,
             std::function<void()> quit, QObject* parent = nullptr);
    ~TrayItem() override;

    // Whether the desktop has a tray to show the item in.
    static bool trayAvailable();
    // Makes the bundled tray icons findable by their theme names.
    static void addBundledIconTheme();

    void redraw();
    void showPanel();
    MenuBarPanel* panel() const { return panel_; }
    QSystemTrayIcon& icon() { return icon_; }

private:
    BackgroundUploader& uploader_;
    UploaderChanges& changes_;
    std::function<void()> open_;
    std::function<void()> quit_;
    QSystemTrayIcon icon_;
    QMenu menu_;
    QAction* pause_ = nullptr;
    QPointer<MenuBarPanel> panel_;
    ModelBinding binding_;
};

}  // namespace kestrum
