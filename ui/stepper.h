#pragma once

#include <functional>

#include <QAbstractSpinBox>

namespace kestrum {

// The up and down arrows of a spin box without its text: it steps a number that a
// separate field shows and edits. It holds no value of its own; the view says which
// ways are open, and hears each press (mouse, arrow keys, Page Up/Down, the wheel).
class Stepper : public QAbstractSpinBox {
    Q_OBJECT
public:
    // Whether a press up (true) or down (false) would change the value now.
    using CanStep = std::function<bool(bool up)>;

    explicit Stepper(CanStep canStep, QWidget* parent = nullptr);

    void stepBy(int steps) override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void stepped(bool up);

protected:
    StepEnabled stepEnabled() const override;

private:
    CanStep canStep_;
};

}  // namespace kestrum
