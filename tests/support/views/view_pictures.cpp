/*
 * Builds light and dark desktop palettes and uses them to draw views into image files, measuring
 * on the way whether their widgets have room for their content. writePictures sets the
 * application's palette and calls renderView, which builds a fresh view, shows it, lays it out and
 * draws it, then hands it to clippedWidgets while it is still shown. The application's style,
 * palette and event loop are shared state, so a QApplication must exist first. Sizes mean
 * something only after layout, so the measuring comes last.
 */
#include "support/views/view_pictures.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOptionComboBox>

namespace kestrum::testing {

namespace {

// As the application gets a desktop's palette: polished by its style.
QPalette polished(QPalette palette) {
    // QStyle::polish changes the palette in place, so it works on the by-value copy. A style may
    // adjust colours here, so callers should compare with the returned palette and not with the
    // constants below.
    QApplication::style()->polish(palette);
    return palette;
}

}  // namespace

QPalette lightPalette() { return polished(QApplication::style()->standardPalette()); }

// Adwaita-dark-like, as a GNOME desktop gives it, with GNOME's blue for links.
QPalette darkPalette() {
    QPalette palette;
    const QColor window(0x2d, 0x2d, 0x2d), base(0x1e, 0x1e, 0x1e), text(0xee, 0xee, 0xee), button(0x3a, 0x3a, 0x3a);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, button);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, button);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::Light, QColor(0x50, 0x50, 0x50));
    palette.setColor(QPalette::Midlight, QColor(0x45, 0x45, 0x45));
    palette.setColor(QPalette::Mid, QColor(0x30, 0x30, 0x30));
    palette.setColor(QPalette::Dark, QColor(0x1a, 0x1a, 0x1a));
    palette.setColor(QPalette::Shadow, Qt::black);
    palette.setColor(QPalette::Highlight, QColor(0x35, 0x84, 0xe4));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, QColor(0x35, 0x84, 0xe4));
    palette.setColor(QPalette::ToolTipBase, base);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, QColor(0xee, 0xee, 0xee, 0x99));
    // setColor without a group sets the active, inactive and disabled groups alike, so the grey
    // for disabled text has to come after the plain text colours or they would overwrite it.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, QColor(0x80, 0x80, 0x80));
    }
    return polished(palette);
}

// KDE's Breeze Dark, as Qt's KDE theme reads it from kdeglobals.
QPalette breezeDarkPalette() {
    QPalette palette;
    const QColor window(0x31, 0x36, 0x3b), view(0x23, 0x26, 0x29), text(0xef, 0xf0, 0xf1);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, view);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, window);
    palette.setColor(QPalette::ButtonText, text);
    // The bevel shades are derived from the window colour, whose brightest channel is 0x3b = 59:
    // lighter(150) gives about 88, lighter(125) about 73, darker(150) about 39 and darker(200)
    // about 29. That keeps the order from Light down to Dark.
    palette.setColor(QPalette::Light, window.lighter(150));
    palette.setColor(QPalette::Midlight, window.lighter(125));
    palette.setColor(QPalette::Mid, window.darker(150));
    palette.setColor(QPalette::Dark, window.darker(200));
    palette.setColor(QPalette::Shadow, Qt::black);
    palette.setColor(QPalette::Highlight, QColor(0x3d, 0xae, 0xe9));
    palette.setColor(QPalette::HighlightedText, text);
    palette.setColor(QPalette::Link, QColor(0x29, 0x80, 0xb9));
    palette.setColor(QPalette::LinkVisited, QColor(0x7f, 0x8c, 0x8d));
    palette.setColor(QPalette::ToolTipBase, window);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, QColor(0xa1, 0xa9, 0xb1));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, QColor(0x6e, 0x71, 0x75));
    }
    return polished(palette);
}

std::vector<std::pair<std::string, QPalette>> desktopPalettes() {
    return {{"light", lightPalette()}, {"GNOME dark", darkPalette()}, {"Breeze Dark", breezeDarkPalette()}};
}

// The window lives on the stack and takes the view with it on return, so the result holds an image
// and strings, with no pointer into the view.
Rendered renderView(const ViewMaker& make, int width, qreal scale) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(16, 16, 16, 16);
    // addWidget makes the view a child of the window, which then deletes it; releasing the
    // unique_ptr avoids a second delete.
    QWidget* view = make().release();
    layout->addWidget(view);
    window.show();
    // Showing the window and running its events applies style, fonts and a first layout, which the
    // height asked for next depends on.
    QApplication::processEvents();
    // heightForWidth is -1 when nothing in the layout trades width for height; the size hint's
    // height is used then.
    const int height = window.heightForWidth(width);
    window.resize(width, height > 0 ? height : window.sizeHint().height());
    // The resize must reach the nested layouts before the view is drawn and measured.
    QApplication::processEvents();

    // The pixmap is sized in device pixels but painted in logical ones: a 400x300 window at scale
    // 2 gives 800x600 pixels.
    QPixmap pixmap(window.size() * scale);
    pixmap.setDevicePixelRatio(scale);
    // A new pixmap's content is undefined, so it is filled before drawing.
    pixmap.fill(window.palette().color(QPalette::Window));
    window.render(&pixmap);
    return {pixmap.toImage(), clippedWidgets(*view)};
}

std::vector<std::string> writePictures(const QString& name, const ViewMaker& make, int width) {
    const QDir folder(QStringLiteral(KESTRUM_SCREENSHOT_DIR));
    // Creates the folder itself with its missing parents; an existing folder is fine.
    folder.mkpath(QStringLiteral("."));
    const QPalette original = QApplication::palette();
    std::vector<std::string> clipped;
    for (const auto& [paletteName, palette] : {std::pair{"light", lightPalette()}, std::pair{"dark", darkPalette()}}) {
        // Set before the view is built, so that colours picked in a constructor come from this
        // palette too.
        QApplication::setPalette(palette);
        for (const int scale : {1, 2}) {
            const QString file = folder.filePath(QStringLiteral("%1-%2@%3x.png").arg(name, paletteName).arg(scale));
            const Rendered rendered = renderView(make, width, scale);
            rendered.image.save(file);
            for (const auto& what : rendered.clipped) clipped.push_back(file.toStdString() + ": " + what);
        }
    }
    QApplication::setPalette(original);
    return clipped;
}

// Checks the view's descendants, not the view itself. A zero in the needed size leaves that
// dimension unchecked.
std::vector<std::string> clippedWidgets(const QWidget& view) {
    std::vector<std::string> clipped;
    for (QWidget* widget : view.findChildren<QWidget*>()) {
        // A widget that shortens its text with an ellipsis by design is not clipped.
        if (!widget->isVisibleTo(&view) || widget->property("elidesText").toBool()) continue;
        const auto* label = qobject_cast<QLabel*>(widget);
        // This first value stays in force for line edits; the other measured kinds replace it
        // below.
        QSize needed = widget->minimumSizeHint();
        if (label && label->wordWrap()) {
            // A wrapping label needs its height for its width, never less.
            needed = QSize(0, label->heightForWidth(label->width()));
        } else if (label || qobject_cast<QAbstractButton*>(widget)) {
            needed = widget->sizeHint();
        } else if (const auto* combo = qobject_cast<QComboBox*>(widget)) {
            // The current item must fit its box; the menu itself may be wider.
            QStyleOptionComboBox option;
            option.initFrom(combo);
            const QRect field =
                combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
            const int text = QFontMetrics(combo->font()).horizontalAdvance(combo->currentText());
            // What the frame and arrow take, plus the text. A box 140 wide with a field of 110 and
            // a text of 120 needs 140 - 110 + 120 = 150, so it is reported.
            needed = QSize(combo->width() - field.width() + text, 0);
        } else if (!qobject_cast<QLineEdit*>(widget)) {
            // Containers, sliders and other kinds have no text measured here.
            continue;
        }
        // An exact fit passes.
        if (widget->width() < needed.width() || widget->height() < needed.height()) {
            const QString what = widget->accessibleName().isEmpty() ? widget->metaObject()->className()
                                                                     : widget->accessibleName();
            clipped.push_back(QStringLiteral("%1 (%2x%3, needs %4x%5)")
                                  .arg(what)
                                  .arg(widget->width())
                                  .arg(widget->height())
                                  .arg(needed.width())
                                  .arg(needed.height())
                                  .toStdString());
        }
    }
    return clipped;
}

}  // namespace kestrum::testing
