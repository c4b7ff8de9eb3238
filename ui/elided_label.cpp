/*
 * Draws one line of text, elided to the widget's current width. The elided form is not stored but
 * worked out from text, mode and width whenever it is needed, so painting and the tooltip agree.
 * New text and a new width both refresh the tooltip, and a change of the application's font
 * applies the text style again.
 */
#include "ui/elided_label.h"

#include <cmath>

#include <QAccessibleWidget>
#include <QApplication>
#include <QEvent>
#include <QPainter>

#include "ui/tool_tips.h"

namespace kestrum {

namespace {

// Read as a label (a plain widget is read as a pane), named by its whole text.
QAccessibleInterface* elidedLabelAccessible(const QString& className, QObject* object) {
    // Qt asks the installed factories about objects of other classes too; null passes the question
    // on.
    if (className != QLatin1String(ElidedLabel::staticMetaObject.className()) || object == nullptr) return nullptr;
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::StaticText);
}

}  // namespace

ElidedLabel::ElidedLabel(TextStyle style, TextColor color, Qt::TextElideMode mode, QWidget* parent)
    : QWidget(parent), style_(style), color_(color), mode_(mode) {
    // A static local runs its initialiser once, so the factory is installed with the first label
    // and not again for each one.
    static const bool accessible = [] {
        QAccessible::installFactory(elidedLabelAccessible);
        return true;
    }();
    (void)accessible;
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    applyStyle();
}

void ElidedLabel::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    setAccessibleName(text);
    updateToolTip();
    // The size hint depends on the text, so the layout has to ask again.
    updateGeometry();
    update();
}

QString ElidedLabel::shownText() const { return fontMetrics().elidedText(text_, mode_, width()); }

QSize ElidedLabel::sizeHint() const {
    // Rounded up: at a width rounded down the text would be shortened.
    const int width = static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(text_))) + 1;
    return {width, fontMetrics().height()};
}

QSize ElidedLabel::minimumSizeHint() const {
    // Room for three ellipses, whatever the text, so a long name cannot keep a window from getting
    // narrower.
    return {fontMetrics().horizontalAdvance(QStringLiteral("\u2026")) * 3, fontMetrics().height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPalette::ColorGroup group = isEnabled() ? QPalette::Active : QPalette::Disabled;
    // Disabled text uses the palette's disabled colour whatever the label's own colour is.
    painter.setPen(color_ == TextColor::primary || !isEnabled() ? palette().color(group, QPalette::WindowText)
                                                                 : ViewStyle::color(color_, palette()));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownText());
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateToolTip();
}

void ElidedLabel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The flag keeps a change event that arrives during setFont() from starting applyStyle()
    // again.
    if (event->type() == QEvent::ApplicationFontChange && !applying_) applyStyle();
}

void ElidedLabel::applyStyle() {
    applying_ = true;
    setFont(ViewStyle::font(style_, QApplication::font(this)));
    applying_ = false;
    updateGeometry();
}

// An empty string removes the tooltip once the whole text fits.
void ElidedLabel::updateToolTip() { setPlainToolTip(this, shownText() == text_ ? QString() : text_); }

}  // namespace kestrum
