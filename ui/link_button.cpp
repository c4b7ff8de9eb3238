/*
 * Draws a button as a single line of link text and lets mouse, keyboard and screen readers press
 * it. The first button made installs an accessibility factory, through which Qt gets an interface
 * with the link role whose press action ends in click(). The font is derived from the
 * application's font and renewed when that changes, and the size hint follows from font and text.
 */
#include "ui/link_button.h"

#include <QAccessibleWidget>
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

// What a screen reader meets: a link named by its text, which the press action
// follows (a plain button would be read as a button).
class LinkAccessible final : public QAccessibleWidget {
public:
    explicit LinkAccessible(LinkButton* link) : QAccessibleWidget(link, QAccessible::Link) {}

    // The button's text serves as the name only while no accessible name is set; the base class
    // answers the rest.
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name && widget()->accessibleName().isEmpty()) return link()->text();
        return QAccessibleWidget::text(kind);
    }

    // The name listed here must be one that doAction() handles.
    QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }

    void doAction(const QString& action) override {
        if (action == pressAction()) {
            // click() does nothing on a disabled button and otherwise sends the same signals as a
            // mouse press.
            link()->click();
            return;
        }
        QAccessibleWidget::doAction(action);
    }

private:
    LinkButton* link() const { return static_cast<LinkButton*>(widget()); }
};

QAccessibleInterface* linkAccessible(const QString& className, QObject* object) {
    // Qt offers objects of other classes here too, and nullptr lets it go on looking. It also
    // tries the names of base classes, so a subclass of LinkButton is matched, and the cast below
    // holds for it.
    if (className != QLatin1String(LinkButton::staticMetaObject.className()) || object == nullptr) return nullptr;
    return new LinkAccessible(static_cast<LinkButton*>(object));
}

}  // namespace

LinkButton::LinkButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    // A local static is initialised once, so the factory is not installed again for each further
    // button.
    static const bool accessible = [] {
        QAccessible::installFactory(linkAccessible);
        return true;
    }();
    (void)accessible;
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Makes Qt repaint when the pointer enters or leaves, which the underline in paintEvent()
    // depends on.
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    applyFont();
}

QSize LinkButton::sizeHint() const {
    const QFontMetrics metrics(font());
    // The margin counts on both sides: text 50 wide and 14 high asks for 54 by 18.
    return {metrics.horizontalAdvance(text()) + 2 * margin, metrics.height() + 2 * margin};
}

QSize LinkButton::minimumSizeHint() const { return sizeHint(); }

void LinkButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QFont face = font();
    face.setUnderline(underMouse() || isDown());
    painter.setFont(face);
    // Read on the ground it lies on (a tab's page is a shade apart from the window).
    QColor color = isEnabled() ? ViewStyle::color(TextColor::link, palette())
                               : palette().color(QPalette::Disabled, QPalette::Link);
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
    // The key is accepted, so it does not travel on to a dialog, which would press its default
    // button.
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
    // Starts from the application's font, not from font(), which already holds the caption style
    // after the first call.
    setFont(ViewStyle::font(TextStyle::caption, QApplication::font(this)));
    applying_ = false;
    // The size hint depends on the font, so the layout has to ask for it again.
    updateGeometry();
}

}  // namespace kestrum
