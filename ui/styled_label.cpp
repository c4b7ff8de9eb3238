/*
 * Shows text in the font and colour of a style, and derives both again when the application's
 * font, a palette or the parent changes. With equal digits on, it leaves QLabel's drawing aside
 * and places each character itself, so a changing number keeps its width. Size hints and painting
 * share the same width calculation and must stay in step.
 */
#include "ui/styled_label.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QStyle>

namespace kestrum {

StyledLabel::StyledLabel(TextStyle style, TextColor color, QWidget* parent)
    : QLabel(parent), style_(style), color_(color) {
    // Angle brackets in a text are shown as they stand, which also suits paintEvent(), where
    // text() is drawn character by character.
    setTextFormat(Qt::PlainText);
    applyFont();
    applyColor();
}

StyledLabel::StyledLabel(TextStyle style, TextColor color, const QString& description, QWidget* parent)
    : StyledLabel(style, color, parent) {
    setAccessibleDescription(description);
}

void StyledLabel::setEqualDigits(bool equal) {
    equalDigits_ = equal;
    updateGeometry();
    update();
}

namespace {

int widestDigit(const QFontMetrics& metrics) {
    int widest = 0;
    for (char digit = '0'; digit <= '9'; ++digit) widest = std::max(widest, metrics.horizontalAdvance(QChar(digit)));
    return widest;
}

}  // namespace

// With digits up to 8 wide and a colon of 3, "12:45" takes 4 * 8 + 3 = 35, and so does "00:00".
int StyledLabel::equalDigitsWidth() const {
    const QFontMetrics metrics = fontMetrics();
    const int cell = widestDigit(metrics);
    int width = 0;
    for (const QChar c : text()) width += c.isDigit() ? cell : metrics.horizontalAdvance(c);
    return width;
}

QSize StyledLabel::sizeHint() const {
    QSize size = QLabel::sizeHint();
    if (equalDigits_) {
        const QMargins margins = contentsMargins();
        // Adds the same margins that paintEvent() takes off to get its box.
        size.setWidth(equalDigitsWidth() + margins.left() + margins.right() + 2 * margin());
    }
    return size;
}

QSize StyledLabel::minimumSizeHint() const {
    QSize size = QLabel::minimumSizeHint();
    // The minimum equals the hint, so a layout does not squeeze the digits.
    if (equalDigits_) size.setWidth(sizeHint().width());
    return size;
}

void StyledLabel::paintEvent(QPaintEvent* event) {
    if (!equalDigits_) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(isEnabled() ? QPalette::Normal : QPalette::Disabled, foregroundRole()));
    const QRect box = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const QFontMetrics metrics = fontMetrics();
    const int cell = widestDigit(metrics);
    const int width = equalDigitsWidth();
    const Qt::Alignment align = QStyle::visualAlignment(layoutDirection(), alignment());
    int x = box.left();
    // right() is the last pixel inside the box: from 0 and 100 wide it is 99, so a text of 35
    // starts at 65.
    if (align & Qt::AlignRight) x = box.right() + 1 - width;
    else if (align & Qt::AlignHCenter) x = box.left() + (box.width() - width) / 2;
    // drawText() takes the baseline, hence the ascent below the top edge.
    int y = box.top() + metrics.ascent();
    if (align & Qt::AlignVCenter) y = box.top() + (box.height() - metrics.height()) / 2 + metrics.ascent();
    else if (align & Qt::AlignBottom) y = box.bottom() + 1 - metrics.descent();
    for (const QChar c : text()) {
        const int advance = metrics.horizontalAdvance(c);
        // A digit in the middle of its box; anything else as it comes.
        if (c.isDigit()) {
            // A digit 5 wide in a cell of 8 moves in by 1.5; QPointF keeps the half.
            painter.drawText(QPointF(x + (cell - advance) / 2.0, y), QString(c));
            x += cell;
        } else {
            painter.drawText(QPoint(x, y), QString(c));
            x += advance;
        }
    }
}

void StyledLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // setFont() and setPalette() send change events back here while they run; the flag stops these
    // from applying the style again.
    if (applying_) return;
    switch (event->type()) {
        case QEvent::ApplicationFontChange: applyFont(); break;
        case QEvent::PaletteChange:
        case QEvent::ApplicationPaletteChange:
        case QEvent::ParentChange: applyColor(); break;
        default: break;
    }
}

void StyledLabel::applyFont() {
    if (style_ == TextStyle::body) return;
    applying_ = true;
    // Starts from the application's font, not the label's own, which already carries the style
    // from the last call.
    setFont(ViewStyle::font(style_, QApplication::font(this)));
    applying_ = false;
}

void StyledLabel::applyColor() {
    if (color_ == TextColor::primary) return;
    // The colour depends on the window colour this label inherits; only the text
    // colour is set, so every other role still follows the parent and the application.
    // Picked from what it inherits: its own text colour is the one being picked.
    const QPalette inherited = parentWidget() != nullptr ? parentWidget()->palette() : QApplication::palette(this);
    const QColor wanted = ViewStyle::color(color_, inherited);
    // An equal colour may be merely inherited, so it must also be set explicitly before the work
    // is skipped.
    if (palette().color(QPalette::WindowText) == wanted && palette().isBrushSet(QPalette::Active, QPalette::WindowText)) {
        return;
    }
    applying_ = true;
    QPalette own;
    own.setColor(QPalette::WindowText, wanted);
    setPalette(own);
    applying_ = false;
}

}  // namespace kestrum
