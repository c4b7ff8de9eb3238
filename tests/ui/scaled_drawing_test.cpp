// Frames, dividers, symbols and the spinner at the scales desktops use: whole and
// sharp at 125, 150 and 175 % as at 100 and 200 %, wherever the layout puts them
// (an odd position falls between device pixels at a fractional scale).
#include <cmath>
#include <string>
#include <vector>

#include <QApplication>
#include <QAbstractItemView>
#include <QBoxLayout>
#include <QComboBox>
#include <QFrame>
#include <QPainter>
#include <QStyleOptionFrame>
#include <QTabWidget>

#include <gtest/gtest.h>

#include "support/views/drawn_pixels.h"
#include "support/views/view_pictures.h"
#include "ui/busy_indicator.h"
#include "ui/group_box.h"
#include "ui/symbol_view.h"
#include "ui/view_style.h"

namespace kestrum {
namespace {

const qreal scales[] = {1.0, 1.25, 1.5, 1.75, 2.0};

std::string at(const char* palette, qreal scale) { return std::string(palette) + " at " + std::to_string(scale); }

TEST(ScaledDrawing, GroupFramesAndDividersAreWhole) {
    for (const auto& [name, palette] : {std::pair{"light", testing::lightPalette()},
                                        std::pair{"dark", testing::darkPalette()}}) {
        QWidget window;
        window.setPalette(palette);
        window.setAutoFillBackground(true);
        auto* stack = new QVBoxLayout(&window);
        stack->setContentsMargins(9, 7, 11, 9);
        stack->setSpacing(7);
        auto* titled = new GroupBox(QStringLiteral("Photos"), Symbol::photo, &window);
        titled->content()->addWidget(new QWidget(titled));
        auto* plain = new GroupBox(QString(), &window);
        plain->content()->addWidget(new QWidget(plain));
        auto* divider = new QFrame(&window);
        divider->setFrameShape(QFrame::HLine);
        divider->setFrameShadow(QFrame::Sunken);
        for (QWidget* each : std::vector<QWidget*>{titled, plain, divider}) stack->addWidget(each);
        window.resize(301, 203);
        window.show();
        QApplication::processEvents();
        const testing::Shades divided = testing::dividerShades(testing::drawnAt(window, 1), divider->geometry());
        for (const qreal scale : scales) {
            const QImage picture = testing::drawnAt(window, scale);
            for (GroupBox* box : {titled, plain}) {
                for (const auto& edge : testing::missingEdges(picture, testing::deviceRect(window, *box->frame(), scale))) {
                    ADD_FAILURE() << at(name, scale) << ": the " << edge << " edge of "
                                  << (box == titled ? "a titled group" : "a group") << " is missing";
                }
            }
            // Both its shades, as at 100 %.
            const testing::Shades shades = testing::dividerShades(picture, testing::deviceRect(window, *divider, scale));
            EXPECT_FALSE(testing::differ(shades.darkest, divided.darkest) ||
                         testing::differ(shades.lightest, divided.lightest))
                << at(name, scale) << ": the divider shows " << shades.darkest.name().toStdString() << " and "
                << shades.lightest.name().toStdString() << ", at 100 % " << divided.darkest.name().toStdString()
                << " and " << divided.lightest.name().toStdString();
        }
    }
}

// A divider drawn straight onto a device of a fractional pixel ratio, as on a screen
// at 125 %: Qt's shade lines then move themselves onto device pixels by that ratio.
// Wherever the layout puts it, and on a tab's page as on the window, it shows both
// its shades, as at 100 %.
TEST(ScaledDrawing, DividersAreWholeOnAScreenAtAFractionalScale) {
    for (const auto& [name, palette] : {std::pair{"light", testing::lightPalette()},
                                        std::pair{"dark", testing::darkPalette()}}) {
        QTabWidget tabs;
        tabs.setPalette(palette);
        for (const QColor& ground : {palette.color(QPalette::Window), ViewStyle::tabPage(tabs)}) {
            QFrame divider;
            QPalette onGround = palette;
            onGround.setColor(QPalette::Window, ground);
            divider.setPalette(onGround);
            divider.setFrameShape(QFrame::HLine);
            divider.setFrameShadow(QFrame::Sunken);
            divider.resize(50, divider.sizeHint().height());
            QStyleOptionFrame option;
            option.initFrom(&divider);
            option.state |= QStyle::State_Sunken;
            option.frameShape = QFrame::HLine;
            option.lineWidth = divider.lineWidth();
            option.midLineWidth = divider.midLineWidth();
            const auto draw = [&](qreal scale, int top) {
                QImage picture((QSizeF(60, 20) * scale).toSize(), QImage::Format_RGB32);
                picture.setDevicePixelRatio(scale);
                picture.fill(ground);
                QPainter painter(&picture);
                painter.translate(5, top);
                divider.style()->drawControl(QStyle::CE_ShapedFrame, &option, &painter, &divider);
                return picture;
            };
            const testing::Shades divided = testing::dividerShades(draw(1, 5), QRectF(5, 5, 50, divider.height()));
            for (const qreal scale : {1.25, 1.5, 1.75}) {
                for (int top = 5; top < 9; ++top) {
                    const QRectF box(5 * scale, top * scale, 50 * scale, divider.height() * scale);
                    const testing::Shades shades = testing::dividerShades(draw(scale, top), box);
                    EXPECT_FALSE(testing::differ(shades.darkest, divided.darkest) ||
                                 testing::differ(shades.lightest, divided.lightest))
                        << at(name, scale) << ", on " << ground.name().toStdString() << ", " << top
                        << " px down: the divider shows " << shades.darkest.name().toStdString() << " and "
                        << shades.lightest.name().toStdString() << ", at 100 % "
                        << divided.darkest.name().toStdString() << " and " << divided.lightest.name().toStdString();
                }
            }
        }
    }
}

// The outermost device pixels of a picture stand out from its middle on every side.
std::vector<std::string> edgesMissing(const QImage& picture) {
    const QColor ground = picture.pixelColor(picture.width() / 2, picture.height() / 2);
    const int right = picture.width() - 1, bottom = picture.height() - 1;
    const std::pair<const char*, QPoint> edges[] = {
        {"top", {right / 2, 0}}, {"left", {0, bottom / 2}}, {"bottom", {right / 2, bottom}}, {"right", {right, bottom / 2}}};
    std::vector<std::string> missing;
    for (const auto& [edge, point] : edges) {
        if (testing::contrast(picture.pixelColor(point), ground) <= 1.1) missing.emplace_back(edge);
    }
    return missing;
}

// A window that is all frame (a pop-up menu's list) has it along its outermost
// device pixels, also where its size is no whole number of them: 162 at 125 % is
// 202.5, and the platform gives the window 203 rows. Also the list of a pop-up menu,
// which the style frames with Qt's plain rectangle, drawn straight onto a device of
// a fractional ratio, as on a screen at 125 %: that rectangle moves itself onto
// device pixels by the ratio.
TEST(ScaledDrawing, AWindowsFrameIsItsEdge) {
    for (const auto& [name, palette] : {std::pair{"light", testing::lightPalette()},
                                        std::pair{"dark", testing::darkPalette()}}) {
        QFrame window(nullptr, Qt::Popup);
        window.setPalette(palette);
        window.setAutoFillBackground(true);
        window.setFrameStyle(QFrame::StyledPanel | QFrame::Plain);
        window.show();
        QComboBox menu;
        menu.setPalette(palette);
        menu.addItem(QStringLiteral("My Files"));
        QFrame* list = qobject_cast<QFrame*>(menu.view()->window());
        ASSERT_NE(list, nullptr);
        for (int height = 160; height < 164; ++height) {
            window.resize(201, height);
            list->resize(201, height);
            // As where the list is no menu (GNOME's theme): a plain panel.
            QStyleOptionFrame option;
            option.initFrom(list);
            option.frameShape = QFrame::StyledPanel;
            option.lineWidth = 1;
            for (const qreal scale : scales) {
                for (const auto& edge : edgesMissing(testing::drawnAt(window, scale))) {
                    ADD_FAILURE() << at(name, scale) << ", " << height << " high: no frame on its " << edge << " edge";
                }
                QImage picture((QSizeF(list->size()) * scale).toSize(), QImage::Format_RGB32);
                picture.setDevicePixelRatio(scale);
                picture.fill(palette.color(QPalette::Window));
                {
                    QPainter painter(&picture);
                    list->style()->drawControl(QStyle::CE_ShapedFrame, &option, &painter, list);
                }
                for (const auto& edge : edgesMissing(picture)) {
                    ADD_FAILURE() << at(name, scale) << ", " << height << " high: the menu's list has no frame on its "
                                  << edge << " edge";
                }
            }
        }
    }
}

// What a symbol of `size` looks like drawn at `pixels` device pixels on `ground`.
QImage expectedSymbol(const QIcon& icon, int pixels, const QColor& ground) {
    QImage image(pixels, pixels, QImage::Format_RGB32);
    image.fill(ground);
    QPainter painter(&image);
    painter.drawPixmap(0, 0, icon.pixmap(QSize(pixels, pixels), 1.0));
    return image;
}

// The largest channel difference between `expected` and the picture at `origin`.
int difference(const QImage& picture, const QImage& expected, QPoint origin) {
    int largest = 0;
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < expected.width(); ++x) {
            const QColor a = picture.pixelColor(origin + QPoint(x, y)), b = expected.pixelColor(x, y);
            largest = std::max({largest, std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                                std::abs(a.blue() - b.blue())});
        }
    }
    return largest;
}

// A picture with edges at every pixel, so that any scaling or blending shows.
QIcon checkered() {
    QImage image(64, 64, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, (x + y) % 2 ? 0xff2060c0 : 0xfff0e020);
    }
    return QIcon(QPixmap::fromImage(image));
}

// A symbol (or the application's icon) at 125 % is its drawing made at that many
// device pixels, put on whole pixels: not a picture of another size stretched or
// squeezed onto them, nor one blended across two pixels.
TEST(ScaledDrawing, SymbolsAreDrawnAtTheirSizeInDevicePixels) {
    const QPalette palette = testing::lightPalette();
    struct Case {
        const char* what;
        int size;
        QIcon icon;  // none: the account symbol
    };
    const Case cases[] = {{"a symbol", 16, {}}, {"a symbol", 18, {}}, {"a symbol", 14, {}}, {"an icon", 56, checkered()}};
    for (const Case& drawn : cases) {
        QWidget window;
        window.setPalette(palette);
        window.setAutoFillBackground(true);
        auto* symbol = drawn.icon.isNull() ? new SymbolView(Symbol::account, drawn.size, {}, &window)
                                           : new SymbolView(drawn.icon, drawn.size, &window);
        symbol->move(7, 9);
        window.resize(drawn.size + 20, drawn.size + 20);
        window.show();
        QApplication::processEvents();
        const QIcon icon = drawn.icon.isNull() ? Icons::icon(Symbol::account, palette) : drawn.icon;
        for (const qreal scale : scales) {
            const QImage picture = testing::drawnAt(window, scale);
            const int pixels = static_cast<int>(std::lround(drawn.size * scale));
            const QImage expected = expectedSymbol(icon, pixels, palette.color(QPalette::Window));
            const QPointF place = testing::deviceRect(window, *symbol, scale).topLeft();
            // On the nearest whole pixel, or the next one.
            int best = 255;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    best = std::min(best, difference(picture, expected, place.toPoint() + QPoint(dx, dy)));
                }
            }
            EXPECT_LE(best, 2) << drawn.what << ", " << drawn.size << " px at " << scale;
        }
    }
}

// The columns or rows of ink a drawing leaves free on each side of its box.
struct Margins {
    int left, top, right, bottom;
};

Margins inkMargins(const QImage& image) {
    int left = image.width(), top = image.height(), right = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) <= 8) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    return {left, top, image.width() - 1 - right, image.height() - 1 - bottom};
}

// The spinner's spokes turn about its middle and none is cut by its box.
TEST(ScaledDrawing, TheSpinnerIsWholeAndCentred) {
    BusyIndicator spinner(16);
    for (const qreal scale : {1.0, 2.0}) {
        QPixmap pixmap(spinner.size() * scale);
        pixmap.setDevicePixelRatio(scale);
        pixmap.fill(Qt::transparent);
        spinner.render(&pixmap, QPoint(), QRegion(), QWidget::DrawChildren);
        const Margins margins = inkMargins(pixmap.toImage());
        EXPECT_EQ(margins.left, margins.right) << "at " << scale;
        EXPECT_EQ(margins.top, margins.bottom) << "at " << scale;
    }
}

}  // namespace
}  // namespace kestrum
