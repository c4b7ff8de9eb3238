#pragma once

#include <QBasicTimer>
#include <QWidget>

namespace kestrum {

// A small spinning arc that shows work going on (a sign-in, a request, a check),
// in the palette's text colour. It turns only while it is shown.
class BusyIndicator : public QWidget {
    Q_OBJECT
public:
    explicit BusyIndicator(QWidget* parent = nullptr);

    QSize sizeHint() const override { return {16, 16}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QBasicTimer timer_;
    int angle_ = 0;
};

}  // namespace kestrum
