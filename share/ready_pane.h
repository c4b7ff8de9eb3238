#pragma once

#include <QWidget>

#include "ui/model_binding.h"

namespace kestrum {

class BackgroundSection;
class ConversionOptionsSection;
class DestinationSection;
class RemovalSection;
class ShareModel;
class SizeSummaryRow;
class StyledLabel;

// The sheet while the user chooses: destination, conversion, the size summary,
// removal of the originals, background upload, and what went wrong so far (a
// folder that could not be made, items that could not be read).
class ReadyPane : public QWidget {
    Q_OBJECT
public:
    explicit ReadyPane(ShareModel& model, QWidget* parent = nullptr);

    DestinationSection* destination() const { return destination_; }
    ConversionOptionsSection* conversion() const { return conversion_; }
    SizeSummaryRow* sizeSummary() const { return sizeSummary_; }
    RemovalSection* removal() const { return removal_; }
    BackgroundSection* background() const { return background_; }
    StyledLabel* uploadError() const { return uploadError_; }
    StyledLabel* unreadable() const { return unreadable_; }

private:
    void redraw();

    ShareModel& model_;
    DestinationSection* destination_ = nullptr;
    ConversionOptionsSection* conversion_ = nullptr;
    SizeSummaryRow* sizeSummary_ = nullptr;
    RemovalSection* removal_ = nullptr;
    BackgroundSection* background_ = nullptr;
    StyledLabel* uploadError_ = nullptr;
    StyledLabel* unreadable_ = nullptr;
    ModelBinding binding_;
};

}  // namespace kestrum
