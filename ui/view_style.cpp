#include "ui/view_style.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include <QApplication>
#include <QFrame>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTabBar>
#include <QWidget>

#include "ui/device_pixels.h"

namespace kestrum {

namespace {

// The desktop's small size: about 0.85 of the application font, never under 8 pt.
constexpr double smallRatio = 0.85;
constexpr double smallestPoints = 8.0;
// 8 pt at the 96 dpi that pixel-sized fonts assume.
constexpr double smallestPixels = smallestPoints * 96.0 / 72.0;

double linear(double channel) {
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& color) {
    return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
}

QColor mixed(const QColor& from, const QColor& to, double share) {
    return QColor::fromRgbF(static_cast<float>(from.redF() + (to.redF() - from.redF()) * share),
                            static_cast<float>(from.greenF() + (to.greenF() - from.greenF()) * share),
                            static_cast<float>(from.blueF() + (to.blueF() - from.blueF()) * share));
}

// `color` moved towards `ink` in small steps until it reaches `wanted` against each
// ground; `ink` (the palette's text colour) is the most it can become.
QColor readableOn(QColor color, const QColor& ink, std::initializer_list<QColor> grounds, double wanted) {
    auto enough = [&](const QColor& candidate) {
        return std::all_of(grounds.begin(), grounds.end(),
                           [&](const QColor& ground) { return ViewStyle::contrast(candidate, ground) >= wanted; });
    };
    const QColor start = ViewStyle::over(color, *grounds.begin());
    for (int step = 0; step <= 20; ++step) {
        const QColor candidate = mixed(start, ink, step / 20.0);
        if (enough(candidate)) return candidate;
    }
    return ink;
}

// The application's style with outlines around the controls that a user must find
// (check boxes, fields, buttons and pop-up menus) in a colour that stands out from
// the window; the styles draw them only a little darker than the window, which
// vanishes on a dark one. The keyboard's focus stands out as much, and the button
// that Return presses is filled with the accent colour. Outlines and frames lie on
// whole device pixels, so that they stay whole and sharp at a fractional scale (125 %).
class ReadableStyle final : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    void polish(QPalette& palette) override {
        QProxyStyle::polish(palette);
        palette = ViewStyle::readable(palette);
    }
    using QProxyStyle::polish;

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element == PE_Frame || element == PE_FrameTabWidget) {
            if (onDevicePixels(option, painter, widget, [&](const QStyleOption* moved, QPainter* onPicture) {
                    QProxyStyle::drawPrimitive(element, moved, onPicture, widget);
                })) {
                return;
            }
        }
        if (element == PE_FrameFocusRect) {
            drawFocusRing(option, painter);
            return;
        }
        if (element == PE_PanelButtonCommand && isSuggested(option)) {
            drawSuggested(option, painter);
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        switch (element) {
            // A check box shows its focus around its text.
            case PE_IndicatorCheckBox: stroke(painter, option, 0, false); break;
            case PE_FrameLineEdit:
                // A field's frame; a pop-up menu or a spin box draws its own field inside.
                if (widget == nullptr || widget->inherits("QLineEdit")) stroke(painter, option, 2);
                break;
            case PE_PanelButtonCommand:
                // A pop-up menu's button is drawn into a picture the style keeps, then
                // onto the widget at its place: its outline goes on after, on whole pixels.
                if (widget == nullptr || !widget->inherits("QComboBox")) stroke(painter, option, 2);
                break;
            default: break;
        }
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        if (control == CC_ComboBox) stroke(painter, option, 2);
    }

    // The default button's title, a focused tab bar's current tab, frames and
    // dividers (a QFrame's shape).
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        if (element == CE_PushButtonLabel && isSuggested(option)) {
            QStyleOptionButton onAccent = *qstyleoption_cast<const QStyleOptionButton*>(option);
            onAccent.palette.setColor(QPalette::ButtonText, suggestedText);
            QProxyStyle::drawControl(element, &onAccent, painter, widget);
            return;
        }
        // The style tints the current tab of a focused tab bar, too faint to be seen
        // as the focus: the tab keeps its own look, with a ring on it.
        if (element == CE_TabBarTab && (option->state & State_HasFocus) != 0) {
            if (const auto* tab = qstyleoption_cast<const QStyleOptionTab*>(option)) {
                QStyleOptionTab plain = *tab;
                plain.state &= ~State_HasFocus;
                QProxyStyle::drawControl(element, &plain, painter, widget);
                QStyleOption ring = *option;
                ring.rect = option->rect.adjusted(tabRingInset, tabRingInset, -tabRingInset, -tabRingInset);
                drawFocusRing(&ring, painter);
                return;
            }
        }
        if (element == CE_ShapedFrame &&
            onDevicePixels(option, painter, widget, [&](const QStyleOption* moved, QPainter* onPicture) {
                QProxyStyle::drawControl(element, moved, onPicture, widget);
            })) {
            return;
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }

    // A push button's title with room on its sides, where the style leaves a few
    // pixels between the title and the frame.
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                           const QWidget* widget) const override {
        QSize size = QProxyStyle::sizeFromContents(type, option, contents, widget);
        if (type == CT_PushButton) size.setWidth(std::max(size.width(), contents.width() + 2 * buttonPadding));
        return size;
    }

private:
    // Between a button's title and its sides, its frame included.
    static constexpr int buttonPadding = 14;
    static constexpr qreal focusRadius = 2;
    static constexpr qreal suggestedRadius = 3;
    static constexpr int pressedDarker = 115;
    static constexpr int edgeShade = 125;
    static inline const QColor suggestedText{Qt::white};
    // Inside a tab's edges, which the style draws.
    static constexpr int tabRingInset = 3;

    // The button that Return presses (a dialog's default), filled with the accent
    // colour and titled in white, as the desktops show a suggested action; the
    // style's own mark of it is a tint too faint to see on a light window.
    static bool isSuggested(const QStyleOption* option) {
        const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
        return button != nullptr && (button->features & QStyleOptionButton::DefaultButton) != 0 &&
               (button->features & QStyleOptionButton::Flat) == 0 && (option->state & State_Enabled) != 0;
    }

    // Its face, on whole device pixels; a press darkens it, the focus draws a white
    // ring inside its edge. Its edge is a shade of the face further from the window
    // where the face stands out from the window, else every control's outline.
    static void drawSuggested(const QStyleOption* option, QPainter* painter) {
        const DevicePixels pixels(*painter);
        const QRect box = pixels.inside(option->rect);
        QColor face = ViewStyle::accent(option->palette);
        if ((option->state & (State_Sunken | State_On)) != 0) face = face.darker(pressedDarker);
        const bool standsOut =
            ViewStyle::contrast(face, option->palette.color(QPalette::Window)) >= ViewStyle::outlineContrast;
        const QColor shade = ViewStyle::isDark(option->palette) ? face.lighter(edgeShade) : face.darker(edgeShade);
        const QColor edge = standsOut ? shade : ViewStyle::outline(option->palette);
        QPainterPath shape;
        const qreal round = suggestedRadius * pixels.scale();
        shape.addRoundedRect(QRectF(box), round, round);
        painter->setRenderHint(QPainter::Antialiasing);
        painter->fillPath(shape, face);
        pixels.outline(box, edge, suggestedRadius);
        if ((option->state & State_HasFocus) != 0) {
            const int inset = pixels.lineWidth();
            pixels.outline(box.adjusted(inset, inset, -inset, -inset), suggestedText, suggestedRadius - 1);
        }
    }

    // Where a control without a frame of its own shows the focus (a check box's or a
    // link's text, a tool button, a tab): a ring that stands out from what is around
    // it, where the style draws a faint one. As the style does, only once the keyboard
    // has moved the focus in the window.
    static void drawFocusRing(const QStyleOption* option, QPainter* painter) {
        if ((option->state & State_KeyboardFocusChange) == 0) return;
        const DevicePixels pixels(*painter);
        pixels.outline(pixels.inside(option->rect), ViewStyle::focus(option->palette), focusRadius);
    }

    // The outline along the inside of the control's rectangle, on whole device
    // pixels. A control that shows its focus by its outline has it twice as wide in
    // the focus colour while it has the focus (the style's own line for it falls
    // between device pixels at 125 %, and its top or left is lost).
    static void stroke(QPainter* painter, const QStyleOption* option, qreal radius, bool showsFocus = true) {
        const DevicePixels pixels(*painter);
        if (showsFocus && (option->state & State_HasFocus) != 0) {
            pixels.outline(pixels.inside(option->rect), ViewStyle::focus(option->palette), radius, 2);
            return;
        }
        pixels.outline(pixels.inside(option->rect), ViewStyle::outline(option->palette), radius);
    }

    // A divider's lines, a dark one over a light one (sunken), across the middle of
    // its rectangle on whole device pixels. The style draws them with Qt's shade
    // lines, which move themselves onto device pixels by the paint device's ratio,
    // and would do it a second time here.
    static void drawDivider(const QStyleOptionFrame& frame, QPainter* painter) {
        const DevicePixels pixels(*painter);
        const QRect box = pixels.inside(frame.rect);
        const bool across = frame.frameShape == QFrame::HLine;
        const int line = pixels.lineWidth() * std::max(1, frame.lineWidth);
        const int middle = pixels.lineWidth() * frame.midLineWidth;
        const QPalette& palette = frame.palette;
        std::vector<std::pair<int, QColor>> bands;
        if ((frame.state & (State_Sunken | State_Raised)) == 0) {
            bands = {{line, palette.color(QPalette::WindowText)}};
        } else {
            const bool sunken = (frame.state & State_Sunken) != 0;
            const QColor dark = palette.color(QPalette::Dark), light = palette.color(QPalette::Light);
            bands = {{line, sunken ? dark : light}, {middle, palette.color(QPalette::Mid)}, {line, sunken ? light : dark}};
        }
        int total = 0;
        for (const auto& band : bands) total += band.first;
        int at = (across ? box.top() + (box.height() - total) / 2 : box.left() + (box.width() - total) / 2);
        for (const auto& [width, color] : bands) {
            if (width == 0) continue;
            painter->fillRect(across ? QRect(box.left(), at, box.width(), width) : QRect(at, box.top(), width, box.height()),
                              color);
            at += width;
        }
    }

    // At a fractional scale the style's one-pixel lines fall between device pixels
    // and lose the edges at a widget's top and left: such a frame is drawn by the
    // style on the device pixels inside its rectangle instead, its lines one device
    // pixel wide. The frame of a whole window (a pop-up menu's list) goes along the
    // window's outermost device pixels, at every scale: the platform rounds the
    // window's size to whole ones (202.5 to 203), and the style's own lines keep a
    // device pixel inside at 200 %; it gets every control's outline there too, which
    // a dark window's style frames too faintly. False where the style draws it as it is.
    template <class Draw>
    static bool onDevicePixels(const QStyleOption* option, QPainter* painter, const QWidget* widget, Draw draw) {
        const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
        const bool wholeWindow = frame != nullptr && widget != nullptr && widget->isWindow() &&
                                 frame->rect == widget->rect() && frame->frameShape != QFrame::NoFrame;
        if (!DevicePixels::fractional(*painter) && !wholeWindow) return false;
        if (const auto* tabs = qstyleoption_cast<const QStyleOptionTabWidgetFrame*>(option)) {
            const DevicePixels pixels(*painter);
            QStyleOptionTabWidgetFrame moved = *tabs;
            moved.rect = pixels.inside(tabs->rect);
            moved.tabBarRect = pixels.nearest(tabs->tabBarRect);
            moved.selectedTabRect = pixels.nearest(tabs->selectedTabRect);
            drawOnPicture(painter, moved.rect, [&](QPainter* onPicture) { draw(&moved, onPicture); });
            return true;
        }
        if (frame != nullptr) {
            if (frame->frameShape == QFrame::NoFrame) return false;
            if (frame->frameShape == QFrame::HLine || frame->frameShape == QFrame::VLine) {
                drawDivider(*frame, painter);
                return true;
            }
            const DevicePixels pixels(*painter);
            QStyleOptionFrame moved = *frame;
            moved.rect = wholeWindow ? pixels.nearest(frame->rect) : pixels.inside(frame->rect);
            drawOnPicture(painter, moved.rect, [&](QPainter* onPicture) { draw(&moved, onPicture); });
            if (wholeWindow) pixels.outline(moved.rect, ViewStyle::outline(frame->palette));
            return true;
        }
        return false;
    }

    // Has the style draw into `box` (device pixels, where the painter draws now) on
    // a picture of ratio 1, then puts the picture there: Qt's shaded and plain
    // rectangles move themselves onto device pixels by the paint device's ratio, as
    // the painter already does here, and would land a quarter further at 125 %.
    template <class Draw>
    static void drawOnPicture(QPainter* painter, const QRect& box, Draw draw) {
        if (box.isEmpty()) return;
        QImage picture(box.size(), QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::transparent);
        {
            QPainter onPicture(&picture);
            onPicture.translate(-box.topLeft());
            draw(&onPicture);
        }
        painter->drawImage(box.topLeft(), picture);
    }
};

}  // namespace

double ViewStyle::smallestSize(const QFont& base) {
    if (base.pointSizeF() > 0) return std::max(base.pointSizeF() * smallRatio, smallestPoints);
    return std::max(base.pixelSize() * smallRatio, smallestPixels);
}

QFont ViewStyle::font(TextStyle style, const QFont& base) {
    double scale = 1.0;
    switch (style) {
        case TextStyle::headline:
        case TextStyle::body: break;
        case TextStyle::title: scale = 17.0 / 13; break;
        case TextStyle::callout: scale = 12.0 / 13; break;
        case TextStyle::subheadline: scale = 11.0 / 13; break;
        case TextStyle::caption: scale = 10.0 / 13; break;
    }
    QFont font = base;
    const double floor = smallestSize(base);
    if (base.pointSizeF() > 0) {
        // A desktop font already under the floor stays as it is, never grows.
        font.setPointSizeF(std::max(base.pointSizeF() * scale, std::min(floor, base.pointSizeF())));
    } else if (base.pixelSize() > 0) {
        font.setPixelSize(qRound(std::max(base.pixelSize() * scale, std::min(floor, double(base.pixelSize())))));
    }
    if (style == TextStyle::title) font.setWeight(QFont::DemiBold);
    if (style == TextStyle::headline) font.setWeight(QFont::Bold);
    return font;
}

bool ViewStyle::isDark(const QPalette& palette) { return palette.color(QPalette::Window).lightnessF() < 0.5; }

double ViewStyle::contrast(const QColor& foreground, const QColor& background) {
    const double a = luminance(over(foreground, background)) + 0.05;
    const double b = luminance(background) + 0.05;
    return std::max(a, b) / std::min(a, b);
}

QColor ViewStyle::over(const QColor& color, const QColor& ground) {
    if (color.alpha() == 255) return color;
    return mixed(ground, QColor(color.rgb()), color.alphaF());
}

QColor ViewStyle::color(TextColor color, const QPalette& palette) {
    const bool dark = isDark(palette);
    const QColor window = palette.color(QPalette::Window);
    const QColor ink = palette.color(QPalette::WindowText);
    // Each hue is picked for a light or a dark window, and taken towards the text
    // colour where the window (a tinted box) needs more contrast.
    switch (color) {
        case TextColor::primary: return palette.color(QPalette::WindowText);
        case TextColor::secondary:
            return readableOn(palette.color(QPalette::PlaceholderText), ink, {window, palette.color(QPalette::Base)},
                              textContrast);
        case TextColor::link:
            return readableOn(palette.color(QPalette::Link), ink, {window, palette.color(QPalette::Base)}, textContrast);
        case TextColor::error:
            return readableOn(dark ? QColor(0xff, 0x7b, 0x63) : QColor(0xc0, 0x1c, 0x28), ink, {window}, textContrast);
        case TextColor::warning:
            return readableOn(dark ? QColor(0xff, 0xa3, 0x48) : QColor(0xb5, 0x40, 0x00), ink, {window}, textContrast);
        case TextColor::success:
            return readableOn(dark ? QColor(0x8f, 0xf0, 0xa4) : QColor(0x1b, 0x7a, 0x4b), ink, {window}, textContrast);
    }
    return palette.color(QPalette::WindowText);
}

QColor ViewStyle::outline(const QPalette& palette) {
    const QColor window = palette.color(QPalette::Window);
    // From the window colour towards the text: the faintest line that still stands out.
    return readableOn(window, palette.color(QPalette::WindowText), {window}, outlineContrast);
}

QColor ViewStyle::focus(const QPalette& palette) {
    return readableOn(palette.color(QPalette::Highlight), palette.color(QPalette::WindowText),
                      {palette.color(QPalette::Window), palette.color(QPalette::Base)}, outlineContrast);
}

QColor ViewStyle::tabPage(const QWidget& tabs) {
    // Asked of the style itself: it draws the pane, its middle is the ground.
    QStyleOptionTabWidgetFrame option;
    option.initFrom(&tabs);
    option.rect = QRect(0, 0, 48, 48);
    option.shape = QTabBar::RoundedNorth;
    QImage pane(option.rect.size(), QImage::Format_ARGB32_Premultiplied);
    pane.fill(tabs.palette().color(QPalette::Window));
    {
        QPainter painter(&pane);
        tabs.style()->drawPrimitive(QStyle::PE_FrameTabWidget, &option, &painter, &tabs);
    }
    return over(pane.pixelColor(24, 24), tabs.palette().color(QPalette::Window));
}

QColor ViewStyle::accent(const QPalette& palette) {
    return readableOn(palette.color(QPalette::Highlight), Qt::black, {QColor(Qt::white)}, textContrast);
}

QPalette ViewStyle::readable(QPalette palette) {
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        QPalette one = palette;
        one.setCurrentColorGroup(group);
        for (const auto& [role, text] : {std::pair{QPalette::PlaceholderText, TextColor::secondary},
                                          std::pair{QPalette::Link, TextColor::link}}) {
            const QColor readable = color(text, one);
            if (readable != palette.color(group, role)) palette.setColor(group, role, readable);
        }
    }
    return palette;
}

void ViewStyle::install(QApplication&) {
    QStyle* current = QApplication::style();
    if (current != nullptr && current->inherits("QProxyStyle")) return;
    // The proxy owns the style it wraps: a fresh one of the same kind.
    QStyle* base = current != nullptr ? QStyleFactory::create(current->name()) : nullptr;
    QApplication::setStyle(new ReadableStyle(base));
}

}  // namespace kestrum
