#pragma once

#include <QWidget>

#include "ui/model_binding.h"

class QCheckBox;

namespace kestrum {

class ShareModel;
class StyledLabel;

// Whether the main application takes the upload over: on when asked for, and held
// on (locked) when removing the originals or a video's conversion needs it; a note
// says which.
class BackgroundSection : public QWidget {
    Q_OBJECT
public:
    explicit BackgroundSection(ShareModel& model, QWidget* parent = nullptr);

    QCheckBox* backgroundSwitch() const { return switch_; }
    StyledLabel* note() const { return note_; }

private:
    void redraw();

    ShareModel& model_;
    QCheckBox* switch_ = nullptr;
    StyledLabel* note_ = nullptr;
    ModelBinding binding_;
};

}  // namespace kestrum
