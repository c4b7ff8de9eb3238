#pragma once

#include <QWidget>

#include "share/share_sheet_content.h"
#include "ui/model_binding.h"

class QPushButton;

namespace kestrum {

class ShareModel;

// The buttons of the current phase at the right of the sheet's bottom row: the one
// that Escape presses, then the default one that Return presses.
class SheetButtonBar : public QWidget {
    Q_OBJECT
public:
    explicit SheetButtonBar(ShareModel& model, QWidget* parent = nullptr);

    QPushButton* escapeButton() const { return escape_; }
    QPushButton* mainButton() const { return main_; }
    // Presses the Escape button, when the phase has one and it is enabled.
    bool pressEscape();

private:
    void redraw();

    ShareModel& model_;
    QPushButton* escape_ = nullptr;
    QPushButton* main_ = nullptr;
    SheetButtons shown_;
    ModelBinding binding_;
    // The sign-in button follows what is typed into the form.
    ModelBinding signInBinding_;
};

}  // namespace kestrum
