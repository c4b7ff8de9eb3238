/*
 * Paints a filled circle with centred text and keeps its font in step with the application's. The
 * constructor, setBold() and a change of the application font all go through applyFont(), which
 * builds the font afresh from style_ and bold_; paintEvent() then reads that font, the palette and
 * the look.
 */
#include "app/circle_label.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>

#include "ui/device_pixels.h"

namespace kestrum {

namespace {

constexpr qreal tintOpacity = 0.15;

}  // namespace

CircleLabel::CircleLabel(Look look, int diameter, TextStyle style, QWidget* parent)
    : QWidget(parent), look_(look), style_(style) {
    setFixedSize(diameter, diameter);
    applyFont();
}

void CircleLabel::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    setAccessibleName(text);
    update();
}

void CircleLabel::setBold(bool bold) {
    bold_ = bold;
    applyFont();
}

void CircleLabel::applyFont() {
    // While this is set, changeEvent() does not call applyFont() again, so setFont() below cannot
    // start a loop.
    applying_ = true;
    // Starts from the application's font, not from font(), so that setBold(false) drops an earlier
    // bold weight.
    QFont face = ViewStyle::font(style_, QApplication::font(this));
    if (bold_) face.setWeight(QFont::Bold);
    setFont(face);
    applying_ = false;
    update();
}

void CircleLabel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (!applying_ && event->type() == QEvent::ApplicationFontChange) applyFont();
}

void CircleLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = look_ == Look::badge ? ViewStyle::accent(palette()) : palette().color(QPalette::Highlight);
    if (look_ == Look::tint) fill.setAlphaF(tintOpacity);
    {
        // A circle on whole device pixels, whole at 125 % as at 100 %.
        const DevicePixels pixels(painter);
        // An outline would reach past the fitted rectangle by half its width.
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawEllipse(QRectF(pixels.inside(QRectF(rect()))));
    }
    painter.setPen(look_ == Look::badge ? QColor(Qt::white) : palette().color(QPalette::WindowText));
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text_);
}

}  // namespace kestrum
