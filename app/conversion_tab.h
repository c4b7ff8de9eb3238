#pragma once

#include <QWidget>

#include "app/conversion_defaults_model.h"
#include "ui/model_binding.h"

class QCheckBox;
class QPushButton;

namespace kestrum {

// The Conversion tab: the photo and video option editors, the location switch and
// Reset, over the conversion defaults. Every change is stored at once by the model.
class ConversionTab : public QWidget {
    Q_OBJECT
public:
    explicit ConversionTab(ConversionDefaultsModel& model, QWidget* parent = nullptr);

private:
    void redraw();

    ConversionDefaultsModel& model_;
    QCheckBox* removeLocation_ = nullptr;
    QPushButton* reset_ = nullptr;
    ModelBinding binding_;
};

}  // namespace kestrum
