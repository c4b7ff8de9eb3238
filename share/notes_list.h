#pragma once

#include <vector>

#include <QWidget>

#include "ui/model_binding.h"

class QVBoxLayout;

namespace kestrum {

class ShareModel;
class StyledLabel;

// The conversion notes of an upload (an original was uploaded because its
// conversion failed), each with a warning sign, in orange.
class NotesList : public QWidget {
    Q_OBJECT
public:
    explicit NotesList(ShareModel& model, QWidget* parent = nullptr);

    std::vector<StyledLabel*> notes() const;

private:
    void redraw();

    ShareModel& model_;
    QVBoxLayout* layout_ = nullptr;
    std::vector<std::pair<QWidget*, StyledLabel*>> rows_;
    ModelBinding binding_;
};

}  // namespace kestrum
