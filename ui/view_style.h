#pragma once

#include <QColor>
#include <QFont>

class QApplication;
class QPalette;
class QWidget;

namespace kestrum {

// title: a window's or an account's name; headline: a group's title.
enum class TextStyle { title, headline, body, callout, subheadline, caption };
enum class TextColor { primary, secondary, link, error, warning, success };

// The text styles and colours of the views in Qt terms, in one place; lengths in
// the views are device-independent pixels.
//
// Sizes follow the desktop's application font: body is that font; title is larger
// and semibold (17 : 13), headline the body size in bold; callout, subheadline and
// caption are smaller in that order (12, 11, 10 : 13) but never below the
// desktop's small size, about 0.85 of the application font and not under 8 pt,
// so that a desktop with a small font keeps its smallest text legible.
//
// Colours come from the palette, made readable where a palette is not: every text
// colour keeps 4.5:1 against the window and the fields, control outlines 3:1.
class ViewStyle {
public:
    ViewStyle() = delete;

    static QFont font(TextStyle style, const QFont& base);
    // The smallest size any text takes with this application font, in points (or
    // pixels where the font is sized in pixels).
    static double smallestSize(const QFont& base);

    // `primary` is the palette's window text; `secondary` its placeholder text and
    // `link` its link colour, each darkened or lightened towards the window text
    // until it reads well on the window and in fields.
    static QColor color(TextColor color, const QPalette& palette);
    // The line around a control (a check box, a field, a button).
    static QColor outline(const QPalette& palette);
    // The ring that shows which control has the keyboard focus: the palette's
    // highlight, darkened or lightened until it stands out from the window and the
    // fields (3:1).
    static QColor focus(const QPalette& palette);
    // The accent colour as a ground for white text (a banner, a badge): the
    // palette's highlight, darkened where white would not read on it.
    static QColor accent(const QPalette& palette);
    static bool isDark(const QPalette& palette);
    // The ground a tab widget's style draws its pages on (a shade apart from the
    // window): the window colour to give the pages, so that what they show picks
    // colours that read on it.
    static QColor tabPage(const QWidget& tabs);

    // The palette with the roles the views and the style draw text and outlines
    // with made readable (the placeholder text and links, on the window and in
    // fields).
    static QPalette readable(QPalette palette);
    // Sets the style that draws controls with readable outlines and keeps the
    // application's palette readable as the desktop changes it. Once, after the
    // application object and its style exist.
    static void install(QApplication& application);

    // The WCAG contrast ratio of two colours (1 to 21); a translucent foreground is
    // first laid on the background.
    static double contrast(const QColor& foreground, const QColor& background);
    // `color` laid over `ground` by its alpha.
    static QColor over(const QColor& color, const QColor& ground);

    static constexpr double textContrast = 4.5;
    static constexpr double outlineContrast = 3.0;
};

}  // namespace kestrum
