#pragma once

#include <functional>

#include <QWidget>

#include "core/conversion_settings.h"
#include "ui/model_binding.h"
#include "ui/value_binding.h"

namespace kestrum {

class NumberField;
class Picker;
class Stepper;
class StyledLabel;

// How videos are converted before uploading: the target format (container and
// codec), the quality level and, for the custom level, the resolution and the bit
// rate. Bound to the video part of someone's conversion settings, in the same
// arrangement as ImageOptionsEditor, and like it keeping no state.
class VideoOptionsEditor : public QWidget {
    Q_OBJECT
public:
    // `showsNotes`: the selected format's note under the controls.
    VideoOptionsEditor(ValueBinding<VideoOptions> options, bool showsNotes, QWidget* parent = nullptr);

private:
    void change(const std::function<void(VideoOptions&)>& edit);
    void redraw();

    ValueBinding<VideoOptions> options_;
    bool showsNotes_;

    Picker* format_ = nullptr;
    Picker* quality_ = nullptr;
    QWidget* customRow_ = nullptr;
    Picker* resolution_ = nullptr;
    NumberField* bitrate_ = nullptr;
    Stepper* stepper_ = nullptr;
    StyledLabel* caption_ = nullptr;
    StyledLabel* note_ = nullptr;
    ModelBinding binding_;
};

}  // namespace kestrum
