#pragma once

#include <QWidget>

#include "ui/model_binding.h"

class QProgressBar;

namespace kestrum {

class ShareModel;
class StyledLabel;

// The sheet while the items are handed to the main application: how many of them
// are ready in the upload queue.
class HandingOffPane : public QWidget {
    Q_OBJECT
public:
    explicit HandingOffPane(ShareModel& model, QWidget* parent = nullptr);

    QProgressBar* progress() const { return progress_; }
    StyledLabel* countLine() const { return count_; }

private:
    void redraw();

    ShareModel& model_;
    QProgressBar* progress_ = nullptr;
    StyledLabel* count_ = nullptr;
    ModelBinding binding_;
};

}  // namespace kestrum
