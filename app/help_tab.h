#pragma once

#include <QWidget>

#include "app/help_actions.h"
#include "app/update_checker.h"
#include "ui/model_binding.h"

class QPushButton;

namespace kestrum {

class BusyIndicator;
class StyledLabel;

// The Help tab: how to send files from the file manager, the version with the
// update check, and links to the service's site.
class HelpTab : public QWidget {
    Q_OBJECT
public:
    HelpTab(UpdateChecker& updates, HelpActions& actions, QWidget* parent = nullptr);

    // What "File Manager Setup…" shows.
    static const char* const fileManagerHelpTitle;
    static const char* const fileManagerHelpText;

private:
    QWidget* makeHowTo();
    QWidget* makeUpdates();
    QLayout* makeLinks();
    void showFileManagerHelp();
    void redraw();

    UpdateChecker& updates_;
    HelpActions& actions_;

    StyledLabel* version_ = nullptr;
    StyledLabel* built_ = nullptr;
    StyledLabel* status_ = nullptr;
    BusyIndicator* checking_ = nullptr;
    QPushButton* check_ = nullptr;
    QPushButton* download_ = nullptr;
    ModelBinding binding_;
};

}  // namespace kestrum
