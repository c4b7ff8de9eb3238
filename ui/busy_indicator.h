#pragma once

#include <QBasicTimer>
#include <QWidget>

namespace kestrum {

// A small spinning wheel for work of unknown length (a sign-in, a list that loads,
// an estimate that runs), in the palette's text colour. It turns only while it is shown.
class BusyIndicator : public QWidget {
    Q_OBJECT
public:
    // `diameter` in device-independent pixels.
    explicit BusyIndicator(int diameter, QWidget* parent = nullptr);
    explicit BusyIndicator(QWidget* parent) : BusyIndicator(16, parent) {}

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QBasicTimer timer_;
    int step_ = 0;
};

}  // namespace kestrum
