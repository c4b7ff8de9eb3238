#pragma once

#include <QWidget>

#include "ui/model_binding.h"

namespace kestrum {

class NotesList;
class ShareModel;
class StyledLabel;

// The sheet once the main application has the job: where the items go and where to
// follow them. The sheet closes by itself shortly after, unless items that failed to
// load late are listed: then it stays until the user closes it.
class HandedOffPane : public QWidget {
    Q_OBJECT
public:
    explicit HandedOffPane(ShareModel& model, QWidget* parent = nullptr);

    StyledLabel* message() const { return message_; }
    NotesList* notes() const { return notes_; }

private:
    void redraw();

    ShareModel& model_;
    StyledLabel* message_ = nullptr;
    NotesList* notes_ = nullptr;
    ModelBinding binding_;
};

}  // namespace kestrum
