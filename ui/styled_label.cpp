#include "ui/styled_label.h"

#include <QApplication>
#include <QEvent>

namespace kestrum {

StyledLabel::StyledLabel(TextStyle style, TextColor color, QWidget* parent)
    : QLabel(parent), style_(style), color_(color) {
    setTextFormat(Qt::PlainText);
    applyFont();
    applyColor();
}

StyledLabel::StyledLabel(TextStyle style, TextColor color, const QString& description, QWidget* parent)
    : StyledLabel(style, color, parent) {
    setAccessibleDescription(description);
}

void StyledLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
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
    setFont(ViewStyle::font(style_, QApplication::font(this)));
    applying_ = false;
}

void StyledLabel::applyColor() {
    if (color_ == TextColor::primary) return;
    // The colour depends on the window colour this label inherits; only the text
    // colour is set, so every other role still follows the parent and the application.
    const QColor wanted = ViewStyle::color(color_, palette());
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
