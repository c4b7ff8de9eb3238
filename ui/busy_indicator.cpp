/*
 * Paints a wheel of spokes whose darkest one moves on with each timer tick. Showing the widget
 * starts the timer and hiding it stops it, so a hidden indicator causes no wakeups or repaints.
 * The tick only advances the step and asks for a repaint; the painting derives every spoke's shade
 * from that step.
 */
#include "ui/busy_indicator.h"

#include <algorithm>

#include <QPainter>
#include <QTimerEvent>

namespace kestrum {

namespace {

constexpr int spokes = 8;
constexpr int frameMilliseconds = 100;

}  // namespace

BusyIndicator::BusyIndicator(int diameter, QWidget* parent) : QWidget(parent) {
    setFixedSize(diameter, diameter);
    setAccessibleName(QStringLiteral("Busy"));
}

void BusyIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal radius = width() / 2.0;
    const QColor ink = palette().color(QPalette::WindowText);
    QPen pen(ink, std::max(1.5, radius / 4), Qt::SolidLine, Qt::RoundCap);
    painter.translate(QRectF(rect()).center());
    for (int i = 0; i < spokes; ++i) {
        // The spoke of this step is darkest, the ones behind it fade.
        const int age = (step_ - i + spokes) % spokes;
        QColor color = ink;
        // Age runs from 0 to 7, so the opacity falls from full to 1 - 0.8 * 7 / 8 = 0.3 of the
        // ink's own.
        color.setAlphaF(ink.alphaF() * (1.0 - 0.8 * age / spokes));
        pen.setColor(color);
        painter.setPen(pen);
        painter.save();
        painter.rotate(360.0 * i / spokes);
        // The outer end stops half a pen width short, so the round cap just touches the widget's
        // edge.
        painter.drawLine(QPointF(0, -radius * 0.45), QPointF(0, -radius + pen.widthF() / 2));
        painter.restore();
    }
}

void BusyIndicator::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timer_.timerId()) {
        QWidget::timerEvent(event);
        return;
    }
    step_ = (step_ + 1) % spokes;
    update();
}

void BusyIndicator::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    timer_.start(frameMilliseconds, this);
}

void BusyIndicator::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    timer_.stop();
}

}  // namespace kestrum
