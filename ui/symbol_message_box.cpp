#include "ui/symbol_message_box.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QScreen>
#include <QStyle>
#include <QWindow>

#include "ui/view_style.h"

namespace kestrum {

SymbolMessageBox::SymbolMessageBox(Symbol symbol, const QString& title, const QString& text,
                                   StandardButtons buttons, QWidget* parent)
    : QMessageBox(QMessageBox::NoIcon, title, text, buttons, parent), symbol_(symbol) {
    drawSymbol();
    drawHeading();
}

void SymbolMessageBox::changeEvent(QEvent* event) {
    QMessageBox::changeEvent(event);
    // The symbol takes the text colour of a palette that changed (a switch to dark).
    if (event->type() == QEvent::PaletteChange) drawSymbol();
    if (event->type() == QEvent::ApplicationFontChange) drawHeading();
}

void SymbolMessageBox::showEvent(QShowEvent* event) {
    QMessageBox::showEvent(event);
    // The windows' buttons have no pictures: those a desktop's theme gives the
    // standard ones (Close, OK) are of yet another family.
    for (QAbstractButton* button : buttons()) button->setIcon(QIcon());
    // Only a shown box knows its screen for certain: drawn again for its ratio, and
    // again whenever it moves to another screen.
    drawSymbol();
    if (QWindow* shown = windowHandle()) {
        connect(shown, &QWindow::screenChanged, this, &SymbolMessageBox::drawSymbol, Qt::UniqueConnection);
    }
}

void SymbolMessageBox::drawHeading() {
    // Qt names the label of the box's text so; the informative text below stays plain.
    if (auto* heading = findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        heading->setFont(ViewStyle::font(TextStyle::headline, QApplication::font(heading)));
    }
}

void SymbolMessageBox::drawSymbol() {
    const int side = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    setIconPixmap(Icons::icon(symbol_, palette()).pixmap(QSize(side, side), devicePixelRatioF()));
}

}  // namespace kestrum
