#include "ui/view_style.h"

#include <QPalette>

namespace kestrum {

QFont ViewStyle::font(TextStyle style, const QFont& base) {
    const double scale = style == TextStyle::title     ? 17.0 / 13
                         : style == TextStyle::caption ? 10.0 / 13
                         : style == TextStyle::callout ? 12.0 / 13
                                                       : 1.0;
    QFont font = base;
    if (base.pointSizeF() > 0) font.setPointSizeF(base.pointSizeF() * scale);
    else if (base.pixelSize() > 0) font.setPixelSize(qRound(base.pixelSize() * scale));
    if (style == TextStyle::title || style == TextStyle::headline) font.setWeight(QFont::DemiBold);
    return font;
}

bool ViewStyle::isDark(const QPalette& palette) { return palette.color(QPalette::Window).lightnessF() < 0.5; }

QColor ViewStyle::color(TextColor color, const QPalette& palette) {
    const bool dark = isDark(palette);
    // Each pair keeps a contrast of at least 4.5:1 on the usual light and dark window colours.
    switch (color) {
        case TextColor::primary: return palette.color(QPalette::WindowText);
        case TextColor::secondary: return palette.color(QPalette::PlaceholderText);
        case TextColor::error: return dark ? QColor(0xff, 0x7b, 0x63) : QColor(0xc0, 0x1c, 0x28);
        case TextColor::warning: return dark ? QColor(0xff, 0xa3, 0x48) : QColor(0xb5, 0x40, 0x00);
        case TextColor::success: return dark ? QColor(0x8f, 0xf0, 0xa4) : QColor(0x1b, 0x7a, 0x4b);
    }
    return palette.color(QPalette::WindowText);
}

}  // namespace kestrum
