#pragma once

#include <vector>

#include <QWidget>

#include "share/share_sheet_content.h"
#include "ui/model_binding.h"

class QCheckBox;
class QLineEdit;
class QToolButton;

namespace kestrum {

class BusyIndicator;
class Picker;
class ShareModel;
class StyledLabel;

// Where the items go: a pop-up menu of "My Files" and the drive's folders by
// their display paths, with a reload button (a spinner while the list loads), and
// the choice of a new folder inside the chosen one, with its name.
class DestinationSection : public QWidget {
    Q_OBJECT
public:
    explicit DestinationSection(ShareModel& model, QWidget* parent = nullptr);

    Picker* picker() const { return picker_; }
    QToolButton* reloadButton() const { return reload_; }
    BusyIndicator* spinner() const { return spinner_; }
    QCheckBox* newFolderSwitch() const { return newFolder_; }
    QLineEdit* nameField() const { return name_; }

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void redraw();
    void drawFolders();

    ShareModel& model_;
    Picker* picker_ = nullptr;
    QToolButton* reload_ = nullptr;
    BusyIndicator* spinner_ = nullptr;
    QCheckBox* newFolder_ = nullptr;
    QLineEdit* name_ = nullptr;
    StyledLabel* nameTooShort_ = nullptr;
    StyledLabel* error_ = nullptr;
    // The menu's entries as last drawn.
    std::vector<FolderEntry> entries_;
    ModelBinding binding_;
};

}  // namespace kestrum
