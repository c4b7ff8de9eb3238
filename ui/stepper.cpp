#include "ui/stepper.h"

#include <cstdlib>

#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionSpinBox>

namespace kestrum {

Stepper::Stepper(CanStep canStep, QWidget* parent) : QAbstractSpinBox(parent), canStep_(std::move(canStep)) {
    // The text part stays empty and takes no room: the value is the field's.
    lineEdit()->setReadOnly(true);
    lineEdit()->hide();
    setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Stepper::stepBy(int steps) {
    // One press at a time, so that each one is checked against the value it meets.
    for (int i = 0; i < std::abs(steps); ++i) {
        const bool up = steps > 0;
        if (!canStep_(up)) break;
        emit stepped(up);
    }
    update();
}

QAbstractSpinBox::StepEnabled Stepper::stepEnabled() const {
    StepEnabled enabled = StepNone;
    if (canStep_(true)) enabled |= StepUpEnabled;
    if (canStep_(false)) enabled |= StepDownEnabled;
    return enabled;
}

QSize Stepper::sizeHint() const {
    QStyleOptionSpinBox option;
    initStyleOption(&option);
    const QSize whole = QAbstractSpinBox::sizeHint();
    option.rect = QRect(QPoint(0, 0), whole);
    const QRect up = style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxUp, this);
    // The arrows and the frame on both sides of them.
    return {up.width() + 2 * (whole.width() - up.right() - 1), whole.height()};
}

QSize Stepper::minimumSizeHint() const { return sizeHint(); }

}  // namespace kestrum
