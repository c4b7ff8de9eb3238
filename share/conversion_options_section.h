#pragma once

#include <QWidget>

#include "ui/model_binding.h"

class QCheckBox;

namespace kestrum {

class ImageOptionsEditor;
class ShareModel;
class VideoOptionsEditor;

// How the share's photos and videos are converted: a row for photos and one for
// videos, each only when such items are shared, and the removal of location data.
// Every change is the model's at once (saved as the next defaults, and estimated).
class ConversionOptionsSection : public QWidget {
    Q_OBJECT
public:
    explicit ConversionOptionsSection(ShareModel& model, QWidget* parent = nullptr);

    QWidget* photosRow() const { return photos_; }
    QWidget* videosRow() const { return videos_; }
    QCheckBox* locationSwitch() const { return location_; }

private:
    void redraw();

    ShareModel& model_;
    QWidget* photos_ = nullptr;
    QWidget* videos_ = nullptr;
    QCheckBox* location_ = nullptr;
    ModelBinding binding_;
};

}  // namespace kestrum
