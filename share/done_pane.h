#pragma once

#include <QWidget>

#include "ui/model_binding.h"

namespace kestrum {

class NotesList;
class ShareModel;
class StyledLabel;

// The sheet after an upload inside this program in which nothing failed: how many
// items went where in how long, how the size changed, and the conversion notes.
class DonePane : public QWidget {
    Q_OBJECT
public:
    explicit DonePane(ShareModel& model, QWidget* parent = nullptr);

    StyledLabel* headline() const { return headline_; }
    StyledLabel* destination() const { return destination_; }
    StyledLabel* sizes() const { return sizes_; }
    NotesList* notes() const { return notes_; }

private:
    void redraw();

    ShareModel& model_;
    StyledLabel* headline_ = nullptr;
    StyledLabel* destination_ = nullptr;
    StyledLabel* sizes_ = nullptr;
    NotesList* notes_ = nullptr;
    ModelBinding binding_;
};

}  // namespace kestrum
