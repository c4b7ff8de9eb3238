#pragma once

#include <QWidget>

#include "app/update_checker.h"
#include "ui/model_binding.h"

class QLabel;

namespace kestrum {

// The band above the tabs while a newer release is known: "Kestrum Uploader 2.1
// is available." in white on the accent colour, with a Download button. Hidden
// otherwise.
class UpdateBanner : public QWidget {
    Q_OBJECT
public:
    explicit UpdateBanner(UpdateChecker& updates, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void redraw();

    UpdateChecker& updates_;
    QLabel* text_ = nullptr;
    ModelBinding binding_;
};

}  // namespace kestrum
