#pragma once

#include <functional>

#include <QWidget>

#include "core/conversion_settings.h"
#include "ui/model_binding.h"
#include "ui/value_binding.h"

class QSlider;

namespace kestrum {

class NumberField;
class Picker;
class StyledLabel;

// How photos are converted before uploading: the target format, the quality level
// and, for the custom level, the longest side and the quality. Bound to the image
// part of someone's conversion settings; each control writes its own field back at
// once and whoever owns the value stores it. It keeps no state: which controls
// show, and their labels, follow the bound value.
class ImageOptionsEditor : public QWidget {
    Q_OBJECT
public:
    // `showsNotes`: the selected format's note under the controls.
    ImageOptionsEditor(ValueBinding<ImageOptions> options, bool showsNotes, QWidget* parent = nullptr);

private:
    void change(const std::function<void(ImageOptions&)>& edit);
    void redraw();

    ValueBinding<ImageOptions> options_;
    bool showsNotes_;

    Picker* format_ = nullptr;
    Picker* quality_ = nullptr;
    QWidget* customRow_ = nullptr;
    NumberField* longestSide_ = nullptr;
    StyledLabel* qualityTitle_ = nullptr;
    QSlider* slider_ = nullptr;
    StyledLabel* percent_ = nullptr;
    StyledLabel* caption_ = nullptr;
    StyledLabel* note_ = nullptr;
    ModelBinding binding_;
};

}  // namespace kestrum
