#pragma once

#include <vector>

#include <QWidget>

#include "ui/model_binding.h"

class QVBoxLayout;

namespace kestrum {

class ElidedLabel;
class NotesList;
class ShareModel;
class StyledLabel;

// The sheet after a failed hand-off, or an upload in which items failed: the
// hand-off's error, or each failed item with its message, and the conversion notes.
class FinishedPane : public QWidget {
    Q_OBJECT
public:
    explicit FinishedPane(ShareModel& model, QWidget* parent = nullptr);

    StyledLabel* error() const { return error_; }
    StyledLabel* headline() const { return headline_; }
    struct Failure {
        QWidget* widget;
        ElidedLabel* name;
        StyledLabel* message;
    };
    const std::vector<Failure>& failures() const { return failures_; }
    NotesList* notes() const { return notes_; }

private:
    void redraw();

    ShareModel& model_;
    StyledLabel* error_ = nullptr;
    StyledLabel* headline_ = nullptr;
    QVBoxLayout* failureList_ = nullptr;
    std::vector<Failure> failures_;
    NotesList* notes_ = nullptr;
    ModelBinding binding_;
};

}  // namespace kestrum
