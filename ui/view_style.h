#pragma once

#include <QColor>
#include <QFont>

class QPalette;

namespace kestrum {

// title: a window's or an account's name; headline: a group's title.
enum class TextStyle { title, headline, body, callout, caption };
enum class TextColor { primary, secondary, error, warning, success };

// The text styles and colours of the views in Qt terms, in one place. Sizes follow
// the application font (title 17 : body and headline 13 : callout 12 : caption 10;
// title and headline semibold); lengths in the views are
// device-independent pixels. Colours come from the palette, or are picked for a
// light or a dark one so that they stay readable on both.
class ViewStyle {
public:
    ViewStyle() = delete;

    static QFont font(TextStyle style, const QFont& base);
    // `primary` is the palette's window text; `secondary` its placeholder text.
    static QColor color(TextColor color, const QPalette& palette);
    static bool isDark(const QPalette& palette);
};

}  // namespace kestrum
