// Text sizes and colours as the views use them, measured: no text style under the
// desktop's small size, every text (links too) 4.5:1 against its ground and every
// control's outline 3:1, whole at every scale, in a light and two dark palettes.
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "support/views/drawn_pixels.h"
#include "support/views/view_pictures.h"
#include "sign_in_fixture.h"
#include "ui/link_button.h"
#include "ui/icons.h"
#include "ui/sign_in_form.h"
#include "ui/styled_label.h"
#include "ui/view_style.h"

namespace kestrum {
namespace {

using testing::contrast;
using testing::laidOver;

// The ground of the settings window's pages: the tab widget's pane, a shade apart
// from the window.
QColor tabPageOf(const QPalette& palette) {
    QTabWidget tabs;
    tabs.setPalette(palette);
    return ViewStyle::tabPage(tabs);
}

const std::vector<TextStyle> allStyles{TextStyle::title,   TextStyle::headline,    TextStyle::body,
                                       TextStyle::callout, TextStyle::subheadline, TextStyle::caption};

TEST(ViewStyle, NoTextStyleIsUnderTheDesktopsSmallSize) {
    for (const double points : {9.0, 10.0, 11.0, 13.0}) {
        QFont base("DejaVu Sans");
        base.setPointSizeF(points);
        const double floor = std::max(8.0, 0.85 * points);
        std::vector<double> sizes;
        for (const TextStyle style : allStyles) {
            const double size = ViewStyle::font(style, base).pointSizeF();
            EXPECT_GE(size, floor - 1e-9) << points << " pt, style " << static_cast<int>(style);
            sizes.push_back(size);
        }
        // The order of the styles stands: title, headline = body, callout, subheadline, caption.
        EXPECT_GT(sizes[0], points);
        EXPECT_DOUBLE_EQ(sizes[1], points);
        EXPECT_DOUBLE_EQ(sizes[2], points);
        for (std::size_t i = 3; i < sizes.size(); ++i) EXPECT_LE(sizes[i], sizes[i - 1]) << points << " pt";
        EXPECT_DOUBLE_EQ(ViewStyle::smallestSize(base), floor);
    }
    // A large desktop font keeps the steps between the styles.
    QFont large("DejaVu Sans");
    large.setPointSizeF(26);
    EXPECT_DOUBLE_EQ(ViewStyle::font(TextStyle::callout, large).pointSizeF(), 24);
    EXPECT_DOUBLE_EQ(ViewStyle::font(TextStyle::subheadline, large).pointSizeF(), 22.1) << "0.85 of 26";
    EXPECT_DOUBLE_EQ(ViewStyle::font(TextStyle::caption, large).pointSizeF(), 22.1);
    EXPECT_EQ(ViewStyle::font(TextStyle::headline, large).weight(), QFont::Bold);
    EXPECT_EQ(ViewStyle::font(TextStyle::title, large).weight(), QFont::DemiBold);
    // A desktop font under 8 pt is the desktop's choice: nothing grows past it.
    QFont tiny("DejaVu Sans");
    tiny.setPointSizeF(7);
    EXPECT_DOUBLE_EQ(ViewStyle::font(TextStyle::caption, tiny).pointSizeF(), 7);
    // Fonts sized in pixels: 0.85 of 13 px is under 8 pt (10.67 px at 96 dpi).
    QFont pixels;
    pixels.setPixelSize(13);
    EXPECT_EQ(ViewStyle::font(TextStyle::caption, pixels).pixelSize(), 11);
    pixels.setPixelSize(26);
    EXPECT_EQ(ViewStyle::font(TextStyle::caption, pixels).pixelSize(), 22);
}

// The colour a label of that colour draws its text in, under the palette, on a
// ground of that colour (a box that sets its palette's window colour).
QColor labelInk(TextColor color, const QPalette& palette, std::optional<QColor> ground = std::nullopt) {
    QWidget parent;
    QPalette own = palette;
    if (ground) own.setColor(QPalette::Window, *ground);
    parent.setPalette(own);
    StyledLabel label(color == TextColor::primary ? TextStyle::body : TextStyle::caption, color, &parent);
    return label.palette().color(QPalette::WindowText);
}

struct Pair {
    std::string what;
    QColor ink;
    QColor ground;
    double wanted;
};

std::vector<Pair> pairsOf(const QPalette& palette) {
    const QColor window = palette.color(QPalette::Window);
    const QColor base = palette.color(QPalette::Base);
    QColor attention = ViewStyle::color(TextColor::warning, palette);
    attention.setAlphaF(0.08f);  // the ground of a box that needs the user
    const QColor attentionGround = laidOver(attention, window);
    const QColor page = tabPageOf(palette);
    QPalette onPage = palette;
    onPage.setColor(QPalette::Window, page);
    QColor tint = palette.color(QPalette::Highlight);
    tint.setAlphaF(0.15f);  // the step numbers' circles
    std::vector<Pair> pairs{
        {"primary text on the window", labelInk(TextColor::primary, palette), window, 4.5},
        {"secondary text on the window", labelInk(TextColor::secondary, palette), window, 4.5},
        {"secondary text on a field", labelInk(TextColor::secondary, palette), base, 4.5},
        {"a field's placeholder", palette.color(QPalette::PlaceholderText), base, 4.5},
        {"a field's text", palette.color(QPalette::Text), base, 4.5},
        {"a button's text", palette.color(QPalette::ButtonText), palette.color(QPalette::Button), 4.5},
        {"a link", palette.color(QPalette::Link), window, 4.5},
        {"an error", labelInk(TextColor::error, palette), window, 4.5},
        {"a success", labelInk(TextColor::success, palette), window, 4.5},
        {"a warning", labelInk(TextColor::warning, palette), window, 4.5},
        {"a warning in its box", labelInk(TextColor::warning, palette, attentionGround), attentionGround, 4.5},
        {"secondary text in a warning's box", labelInk(TextColor::secondary, palette, attentionGround),
         attentionGround, 4.5},
        {"white on the accent (banner, badge)", Qt::white, ViewStyle::accent(palette), 4.5},
        {"a step number in its circle", palette.color(QPalette::WindowText), laidOver(tint, window), 4.5},
        {"a control's outline", ViewStyle::outline(palette), window, 3.0},
        {"secondary text on a tab's page", labelInk(TextColor::secondary, palette, page), page, 4.5},
        {"an error on a tab's page", labelInk(TextColor::error, palette, page), page, 4.5},
        {"a control's outline on a tab's page", ViewStyle::outline(onPage), page, 3.0},
        {"the focus on the window", ViewStyle::focus(palette), window, 3.0},
        {"the focus in a field", ViewStyle::focus(palette), base, 3.0},
        {"the focus on a tab's page", ViewStyle::focus(onPage), page, 3.0},
    };
    return pairs;
}

TEST(ViewStyle, EveryTextAndOutlineReadsOnItsGround) {
    for (const auto& [name, palette] : testing::desktopPalettes()) {
        for (const Pair& pair : pairsOf(palette)) {
            EXPECT_GE(contrast(pair.ink, pair.ground), pair.wanted)
                << name << ": " << pair.what << ", " << pair.ink.name(QColor::HexArgb).toStdString() << " on "
                << pair.ground.name().toStdString();
        }
    }
}

// Every link of the sign-in form, in each of its steps, as drawn on the window
// and on a tab's page: the desktop's link colour is often too faint on a dark one.
TEST(ViewStyle, LinksReadOnTheirGround) {
    for (const auto& [name, palette] : testing::desktopPalettes()) {
        for (const QColor& ground : {palette.color(QPalette::Window), tabPageOf(palette)}) {
            testing::SignInFixture f;
            QWidget page;
            QPalette own = palette;
            own.setColor(QPalette::Window, ground);
            page.setPalette(own);
            auto* form = new SignInForm(f.model, f.workspace, false, &page);
            (new QVBoxLayout(&page))->addWidget(form);
            page.show();
            const auto check = [&](const char* step) {
                QApplication::processEvents();
                EXPECT_FALSE(form->findChildren<LinkButton*>().isEmpty());
                for (const auto& unreadable : testing::unreadableLinks(page)) {
                    ADD_FAILURE() << name << ", " << step << ", on " << ground.name().toStdString() << ": "
                                  << unreadable;
                }
            };
            check("e-mail");
            f.model.toggleMode();
            check("API key");
            f.model.toggleMode();
            f.reachCodeStep();
            check("second factor");
        }
    }
}

// The colour drawn at a point of a control shown on the window, as the
// application's style draws it.
// Placed where a fractional scale puts its edges between device pixels.
QImage drawn(QWidget& control, const QPalette& palette, qreal scale) {
    QWidget window;
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    control.setParent(&window);
    control.move(9, 9);
    control.resize(control.sizeHint());
    window.resize(control.width() + 18, control.height() + 18);
    const QImage image = testing::drawnAt(window, scale);
    control.setParent(nullptr);
    return image;
}

// The strongest contrast against the window along a line that crosses the
// control's edge from outside (device pixels): its outline where it has one.
double edgeContrast(const QImage& image, QPoint from, QPoint step, int length, const QColor& window) {
    double best = 1;
    for (int i = 0; i < length; ++i) {
        const QPoint at = from + step * i;
        if (!image.rect().contains(at)) break;
        best = std::max(best, contrast(image.pixelColor(at), window));
    }
    return best;
}

QPoint scaled(QPointF point, qreal scale) { return (point * scale).toPoint(); }

TEST(ViewStyle, ControlsHaveOutlinesThatStandOut) {
    for (const auto& [name, palette] : testing::desktopPalettes()) {
        const QColor window = palette.color(QPalette::Window);
        for (const qreal scale : {1.0, 1.25, 1.5, 1.75, 2.0}) {
            const std::string where = name + " at " + std::to_string(scale) + ": ";
            const int reach = static_cast<int>(std::ceil(4 * scale));
            {
                QCheckBox box(QStringLiteral("Remove location data"));
                const QImage image = drawn(box, palette, scale);
                QStyleOptionButton option;
                option.initFrom(&box);
                const QRectF indicator =
                    box.style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, &box).translated(9, 9);
                // Across each edge of the indicator, at its middle, from outside.
                const QPointF middle = indicator.center();
                EXPECT_GE(edgeContrast(image, scaled({indicator.left() - 2, middle.y()}, scale), {1, 0}, reach, window),
                          3.0)
                    << where << "check box, left";
                EXPECT_GE(edgeContrast(image, scaled({middle.x(), indicator.top() - 2}, scale), {0, 1}, reach, window),
                          3.0)
                    << where << "check box, top";
                EXPECT_GE(edgeContrast(image, scaled({indicator.right() + 2, middle.y()}, scale), {-1, 0}, reach,
                                       window),
                          3.0)
                    << where << "check box, right";
                EXPECT_GE(edgeContrast(image, scaled({middle.x(), indicator.bottom() + 2}, scale), {0, -1}, reach,
                                       window),
                          3.0)
                    << where << "check box, bottom";
            }
            QLineEdit field(QStringLiteral("drive.example.org"));
            QPushButton button(QStringLiteral("Sign In"));
            // The button Return presses, filled with the accent colour.
            QPushButton suggested(QStringLiteral("Upload"));
            suggested.setDefault(true);
            QComboBox picker;
            picker.addItem(QStringLiteral("Original format"));
            for (QWidget* control : std::vector<QWidget*>{&field, &button, &suggested, &picker}) {
                const QImage image = drawn(*control, palette, scale);
                const std::string what = where + control->metaObject()->className();
                const QRectF box(9, 9, control->width(), control->height());
                const QPointF middle = box.center();
                EXPECT_GE(edgeContrast(image, scaled({6, middle.y()}, scale), {1, 0}, reach, window), 3.0)
                    << what << ", left";
                EXPECT_GE(edgeContrast(image, scaled({middle.x(), 6}, scale), {0, 1}, reach, window), 3.0)
                    << what << ", top";
                EXPECT_GE(edgeContrast(image, scaled({box.right() + 2, middle.y()}, scale), {-1, 0}, reach, window),
                          3.0)
                    << what << ", right";
                EXPECT_GE(edgeContrast(image, scaled({middle.x(), box.bottom() + 2}, scale), {0, -1}, reach, window),
                          3.0)
                    << what << ", bottom";
            }
        }
    }
}

// Where a control shows that it has the keyboard focus, and what it is seen against.
struct FocusCase {
    const char* what;
    std::function<QWidget*(QWidget& window)> make;
    // The box the focus is shown around (the current tab of a tab bar), in the window.
    std::function<QRect(QWidget& control)> box = [](QWidget& control) { return control.geometry(); };
    // Where the ground it is seen against lies, from the box's edge inwards (negative:
    // outside the box), in device-independent pixels.
    qreal ground = -1;
};

// The focus shows on every side of the box: across each side, from the ground
// inwards, a pixel that the focus drew stands out 3:1 from the ground. A pixel the
// focus only tinted (text under a translucent fill) is not one it drew.
std::vector<std::string> focusMissing(const QImage& focused, const QImage& unfocused, const QRectF& box, qreal scale,
                                      qreal ground) {
    struct Side {
        const char* name;
        QPointF start;
        QPoint inwards;
    };
    const QPointF middle = box.center();
    const Side sides[] = {{"left", {box.left(), middle.y()}, {1, 0}},
                          {"top", {middle.x(), box.top()}, {0, 1}},
                          {"right", {box.right(), middle.y()}, {-1, 0}},
                          {"bottom", {middle.x(), box.bottom()}, {0, -1}}};
    const int reach = static_cast<int>(std::ceil(8 * scale));
    constexpr double drawn = 1.4;
    std::vector<std::string> missing;
    for (const Side& side : sides) {
        const QPoint from = ((side.start + QPointF(side.inwards) * ground) * scale).toPoint();
        const QColor seenOn = focused.pixelColor(from);
        double best = 1;
        for (int i = 1; i <= reach; ++i) {
            const QPoint at = from + side.inwards * i;
            if (!focused.rect().contains(at) || contrast(focused.pixelColor(at), unfocused.pixelColor(at)) < drawn) {
                continue;
            }
            best = std::max(best, contrast(focused.pixelColor(at), seenOn));
        }
        if (best < ViewStyle::outlineContrast) missing.push_back(side.name + (" at " + std::to_string(best) + ":1"));
    }
    return missing;
}

// Every control that takes the keyboard focus shows it 3:1 against what is around
// it, in light and dark, at every scale: also those the style marks only faintly
// (check boxes, links, tool buttons, the tabs of a tab bar).
TEST(ViewStyle, EveryControlShowsTheKeyboardFocus) {
    const FocusCase cases[] = {
        {"a check box", [](QWidget& w) -> QWidget* { return new QCheckBox(QStringLiteral("Remove location data"), &w); },
         // Around its text, as the style places it.
         [](QWidget& control) {
             QStyleOptionButton option;
             option.initFrom(&control);
             option.text = static_cast<QCheckBox&>(control).text();
             return control.style()->subElementRect(QStyle::SE_CheckBoxFocusRect, &option, &control)
                 .translated(control.pos());
         }},
        {"a link", [](QWidget& w) -> QWidget* { return new LinkButton(QStringLiteral("Forgot password?"), &w); }},
        {"a tool button",
         [](QWidget& w) -> QWidget* {
             auto* button = new QToolButton(&w);
             button->setAutoRaise(true);
             button->setIcon(Icons::icon(Symbol::reload, w.palette()));
             button->setFixedSize(26, 26);
             return button;
         }},
        {"a push button", [](QWidget& w) -> QWidget* { return new QPushButton(QStringLiteral("Sign In"), &w); }},
        {"a pop-up menu",
         [](QWidget& w) -> QWidget* {
             auto* menu = new QComboBox(&w);
             menu->addItem(QStringLiteral("Original format"));
             return menu;
         }},
        {"a field", [](QWidget& w) -> QWidget* { return new QLineEdit(QStringLiteral("drive.example.org"), &w); }},
        {"a tab bar",
         [](QWidget& w) -> QWidget* {
             auto* tabs = new QTabBar(&w);
             tabs->addTab(QStringLiteral("Account"));
             tabs->addTab(QStringLiteral("Help"));
             return tabs;
         },
         [](QWidget& control) {
             auto& tabs = static_cast<QTabBar&>(control);
             return tabs.tabRect(tabs.currentIndex()).translated(tabs.pos());
         },
         2},
    };
    for (const auto& [name, palette] : testing::desktopPalettes()) {
        for (const FocusCase& c : cases) {
            QWidget window;
            window.setPalette(palette);
            window.setAutoFillBackground(true);
            QWidget* control = c.make(window);
            control->move(11, 9);
            control->resize(control->sizeHint().expandedTo(control->minimumSize()));
            window.resize(control->width() + 24, control->height() + 20);
            window.show();
            window.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
            // As after a Tab: the focus shows once the keyboard moved it.
            window.setAttribute(Qt::WA_KeyboardFocusChange);
            for (const qreal scale : {1.0, 1.25, 1.5, 2.0}) {
                window.setFocus();
                const QImage unfocused = testing::drawnAt(window, scale);
                control->setFocus(Qt::TabFocusReason);
                ASSERT_TRUE(control->hasFocus());
                const QImage focused = testing::drawnAt(window, scale);
                for (const auto& side : focusMissing(focused, unfocused, c.box(*control), scale, c.ground)) {
                    ADD_FAILURE() << name << " at " << scale << ": " << c.what << " shows no focus on its " << side;
                }
            }
        }
    }
}

}  // namespace
}  // namespace kestrum

namespace kestrum {
namespace {

// The right edge of what a label paints, and whether it painted at all.
int inkRight(QWidget& label) {
    QImage image(label.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    label.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    int right = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) > 128) right = std::max(right, x);
        }
    }
    return right;
}

// A number that changes keeps its width and its place: every digit takes the
// widest digit's box.
TEST(StyledLabel, EqualDigitsKeepANumbersWidth) {
    StyledLabel label(TextStyle::caption, TextColor::secondary, nullptr);
    label.setEqualDigits(true);
    label.setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    const QFontMetrics metrics = label.fontMetrics();
    int widest = 0;
    for (char digit = '0'; digit <= '9'; ++digit) widest = std::max(widest, metrics.horizontalAdvance(QChar(digit)));
    for (const QString text : {"11.1 MB/s", "88.8 MB/s", "10.7 MB/s"}) {
        label.setText(text);
        EXPECT_EQ(label.sizeHint().width(), 3 * widest + metrics.horizontalAdvance(". MB/s")) << text.toStdString();
    }
    label.setText("88.8 MB/s");
    label.resize(label.sizeHint().width() + 30, label.sizeHint().height());
    const int right = inkRight(label);
    EXPECT_GT(right, label.width() - 6) << "drawn, against the right edge";
    EXPECT_LE(right, label.width() - 1);
}

}  // namespace
}  // namespace kestrum
