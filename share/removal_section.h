#pragma once

#include <QWidget>

#include "ui/model_binding.h"

class QCheckBox;

namespace kestrum {

class ShareModel;
class StyledLabel;

// Whether the originals leave this computer once they are safely uploaded, with a
// note of what that means while it is on.
class RemovalSection : public QWidget {
    Q_OBJECT
public:
    explicit RemovalSection(ShareModel& model, QWidget* parent = nullptr);

    QCheckBox* removalSwitch() const { return switch_; }
    StyledLabel* note() const { return note_; }

private:
    void redraw();

    ShareModel& model_;
    QCheckBox* switch_ = nullptr;
    StyledLabel* note_ = nullptr;
    ModelBinding binding_;
};

}  // namespace kestrum
