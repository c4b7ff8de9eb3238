#pragma once

#include <QMainWindow>

#include "app/account_model.h"
#include "app/app_services.h"
#include "app/conversion_defaults_model.h"
#include "app/help_actions.h"
#include "app/update_checker.h"

class QTabWidget;

namespace kestrum {

// The application's one settings window, its main window: the update banner above
// three tabs (Account, Conversion, Help), 580 by 520 pixels. Its models live as long as it
// does: opening the window makes them (the account model reads the sign-in state
// and may ask for the storage usage, the conversion defaults are read, a silent
// update check runs once it is first shown); closing it (it is deleted on close by
// its owner) ends them. Each time the application becomes active it reads the
// conversion defaults and the sign-in state again, for what the share program
// changed meanwhile.
class SettingsWindow : public QMainWindow {
    Q_OBJECT
public:
    enum class Tab { account, conversion, help };

    explicit SettingsWindow(const AppServices& services, QWidget* parent = nullptr);

    void showTab(Tab tab);
    // Where the desktop has no tray: the tray panel's content as a last tab,
    // "Uploads"; `select` when a job runs or something needs the user, else the
    // window stays on its Account tab.
    void addUploadsTab(QWidget* panel, bool select);
    // The application became active.
    void reload();

    static constexpr int contentWidth = 580;
    static constexpr int contentHeight = 520;

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    AccountModel account_;
    ConversionDefaultsModel conversion_;
    UpdateChecker updates_;
    HelpActions help_;
    QTabWidget* tabs_ = nullptr;
    bool checkedForUpdates_ = false;
    bool hasUploadsTab_ = false;

    void drawTabIcons();
    // The pages' window colour: the ground the tab widget draws them on.
    void groundPages();
};

}  // namespace kestrum
