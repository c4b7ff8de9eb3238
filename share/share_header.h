#pragma once

#include <QWidget>

#include "ui/model_binding.h"

class QMenu;
class QToolButton;
class QWidgetAction;

namespace kestrum {

class ElidedLabel;
class ShareModel;
class StyledLabel;

// The top of the share sheet: the emblem, "Send to Kestrum" over the share's
// summary, and, while the user chooses where to upload, the account menu with
// Sign Out.
class ShareHeader : public QWidget {
    Q_OBJECT
public:
    explicit ShareHeader(ShareModel& model, QWidget* parent = nullptr);

    QToolButton* accountButton() const { return account_; }
    QMenu* accountMenu() const { return menu_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void redraw();

    ShareModel& model_;
    ElidedLabel* summary_ = nullptr;
    QToolButton* account_ = nullptr;
    QMenu* menu_ = nullptr;
    QWidgetAction* heading_ = nullptr;
    StyledLabel* signedInAs_ = nullptr;
    ModelBinding binding_;
};

}  // namespace kestrum
