#pragma once

#include <QWidget>

#include "ui/model_binding.h"

class QProgressBar;

namespace kestrum {

class ActiveItemList;
class ShareModel;
class StyledLabel;

// The sheet during an upload inside this program: the destination, the whole run's
// progress, counts, bytes sent and speed, and the items in flight.
class UploadingPane : public QWidget {
    Q_OBJECT
public:
    explicit UploadingPane(ShareModel& model, QWidget* parent = nullptr);

    StyledLabel* headline() const { return headline_; }
    QProgressBar* progress() const { return progress_; }
    StyledLabel* countLine() const { return count_; }
    StyledLabel* transferLine() const { return transfer_; }
    ActiveItemList* activeItems() const { return active_; }

private:
    void redraw();

    ShareModel& model_;
    StyledLabel* headline_ = nullptr;
    QProgressBar* progress_ = nullptr;
    StyledLabel* count_ = nullptr;
    StyledLabel* transfer_ = nullptr;
    ActiveItemList* active_ = nullptr;
    ModelBinding binding_;
};

}  // namespace kestrum
