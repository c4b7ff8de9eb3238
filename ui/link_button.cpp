#include "ui/link_button.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

#include "ui/view_style.h"

namespace kestrum {

namespace {

// Room around the text for the focus frame.
constexpr int margin = 2;

}  // namespace

LinkButton::LinkButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    applyFont();
}

QSize LinkButton::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 2 * margin, metrics.height() + 2 * margin};
}

QSize LinkButton::minimumSizeHint() const { return sizeHint(); }

void LinkButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QFont face = font();
    face.setUnderline(underMouse() || isDown());
    painter.setFont(face);
    QColor color = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Link);
    if (isDown()) color = color.darker(130);
    painter.setPen(color);
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
    if (hasFocus()) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.backgroundColor = palette().color(QPalette::Window);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
}

void LinkButton::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        event->accept();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void LinkButton::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::ApplicationFontChange && !applying_) applyFont();
}

void LinkButton::applyFont() {
    applying_ = true;
    setFont(ViewStyle::font(TextStyle::caption, QApplication::font(this)));
    applying_ = false;
    updateGeometry();
}

}  // namespace kestrum
