#pragma once

#include <QWidget>

#include "ui/model_binding.h"

namespace kestrum {

class BusyIndicator;
class ShareModel;
class StyledLabel;

// The total size of the items loaded so far and, when they are to be converted,
// the estimated size after conversion with how much it changes.
class SizeSummaryRow : public QWidget {
    Q_OBJECT
public:
    explicit SizeSummaryRow(ShareModel& model, QWidget* parent = nullptr);

    QString shownText() const;

private:
    void redraw();

    ShareModel& model_;
    StyledLabel* total_ = nullptr;
    BusyIndicator* spinner_ = nullptr;
    StyledLabel* estimating_ = nullptr;
    StyledLabel* growing_ = nullptr;
    StyledLabel* shrinking_ = nullptr;
    ModelBinding binding_;
};

}  // namespace kestrum
