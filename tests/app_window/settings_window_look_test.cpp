// The settings window as a desktop draws it: its boxes (the account card, Photos,
// Videos, How to use, Updates), the sign-in divider and the tabs' pane whole at
// 125, 150 and 175 % as at 100 and 200 %, and its links readable in a light and
// two dark palettes.
#include <cmath>

#include <QApplication>
#include <QStackedWidget>
#include <QStyle>
#include <QTabWidget>

#include <gtest/gtest.h>

#include "app/circle_label.h"
#include "app/settings_window.h"
#include "support/views/drawn_pixels.h"
#include "support/views/view_pictures.h"
#include "ui/group_box.h"
#include "ui/link_button.h"
#include "window_fixture.h"

namespace kestrum {
namespace {

using testing::WindowFixture;

const qreal scales[] = {1.0, 1.25, 1.5, 1.75, 2.0};

// The frame of the group with that title (the account card has none) on the tab shown.
QWidget* groupFrame(const SettingsWindow& window, const QString& title) {
    for (auto* group : window.findChildren<GroupBox*>()) {
        if (group->isVisibleTo(&window) && group->frame()->accessibleName() == title) return group->frame();
    }
    return nullptr;
}

// The pane the tab widget draws around its pages.
QRect tabPane(const SettingsWindow& window) {
    auto* tabs = window.findChild<QTabWidget*>();
    auto* pages = tabs->findChild<QStackedWidget*>();
    const int frame = tabs->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, tabs);
    const QRect inner(pages->mapTo(&window, QPoint(0, 0)), pages->size());
    return inner.adjusted(-frame, -frame, frame, frame);
}

struct Framed {
    const char* what;
    SettingsWindow::Tab tab;
    QString title;
};

void expectWhole(SettingsWindow& window, const Framed& framed) {
    window.showTab(framed.tab);
    QApplication::processEvents();
    QWidget* frame = groupFrame(window, framed.title);
    ASSERT_NE(frame, nullptr) << framed.what;
    for (const qreal scale : scales) {
        const QImage picture = testing::drawnAt(window, scale);
        for (const auto& edge : testing::missingEdges(picture, testing::deviceRect(window, *frame, scale))) {
            ADD_FAILURE() << framed.what << " at " << scale << ": its " << edge << " edge is missing";
        }
        // The pane's top meets the tabs; its other edges are its own.
        const QRect pane = tabPane(window);
        const QRectF panePixels(pane.x() * scale, pane.y() * scale, pane.width() * scale, pane.height() * scale);
        for (const auto& edge : testing::missingEdges(picture, panePixels)) {
            if (edge != "top") ADD_FAILURE() << "the tabs' pane at " << scale << ": its " << edge << " edge is missing";
        }
    }
}

TEST(SettingsWindowLook, BoxesAreWholeAtEveryScale) {
    {
        WindowFixture f;
        f.signIn("Ada Lovelace", "ada@example.org");
        SettingsWindow window(f.services());
        window.show();
        expectWhole(window, {"the account card", SettingsWindow::Tab::account, QString()});
        expectWhole(window, {"Photos", SettingsWindow::Tab::conversion, QStringLiteral("Photos")});
        expectWhole(window, {"Videos", SettingsWindow::Tab::conversion, QStringLiteral("Videos")});
        expectWhole(window, {"How to use", SettingsWindow::Tab::help, QStringLiteral("How to use")});
        expectWhole(window, {"Updates", SettingsWindow::Tab::help, QStringLiteral("Updates")});
    }
    {
        WindowFixture f;
        SettingsWindow window(f.services());
        window.show();
        expectWhole(window, {"the sign-in box", SettingsWindow::Tab::account, QString()});
        QFrame* divider = nullptr;
        for (auto* frame : window.findChildren<QFrame*>()) {
            if (frame->frameShape() == QFrame::HLine && frame->isVisibleTo(&window)) divider = frame;
        }
        ASSERT_NE(divider, nullptr);
        const testing::Shades divided =
            testing::dividerShades(testing::drawnAt(window, 1), testing::deviceRect(window, *divider, 1));
        for (const qreal scale : scales) {
            const testing::Shades shades =
                testing::dividerShades(testing::drawnAt(window, scale), testing::deviceRect(window, *divider, scale));
            EXPECT_FALSE(testing::differ(shades.darkest, divided.darkest) ||
                         testing::differ(shades.lightest, divided.lightest))
                << "the divider above the server at " << scale << " shows " << shades.darkest.name().toStdString()
                << " and " << shades.lightest.name().toStdString();
        }
    }
}

// The badge's and the steps' circles lie on whole device pixels: as much of the
// circle shows at its left as at its right, at its top as at its bottom, wherever
// the layout puts it.
TEST(SettingsWindowLook, CirclesAreWholeAtEveryScale) {
    QWidget window;
    window.setPalette(testing::lightPalette());
    window.setAutoFillBackground(true);
    auto* badge = new CircleLabel(CircleLabel::Look::badge, 44, TextStyle::title, &window);
    badge->move(9, 7);
    window.resize(62, 60);
    window.show();
    QApplication::processEvents();
    const QColor ground = window.palette().color(QPalette::Window);
    for (const qreal scale : scales) {
        const QImage picture = testing::drawnAt(window, scale);
        const QRectF box = testing::deviceRect(window, *badge, scale);
        // How much of the circle covers the outermost pixel it reaches across its middle.
        const auto outermost = [&](QPoint from, QPoint step) {
            for (int i = 0; i < 8; ++i) {
                const QColor color = picture.pixelColor(from + step * i);
                if (testing::contrast(color, ground) > 1.1) return color.lightness();
            }
            return -1;
        };
        const QPoint middle = box.center().toPoint();
        const int left = outermost({static_cast<int>(box.left()) - 3, middle.y()}, {1, 0});
        const int right = outermost({static_cast<int>(std::ceil(box.right())) + 2, middle.y()}, {-1, 0});
        const int top = outermost({middle.x(), static_cast<int>(box.top()) - 3}, {0, 1});
        const int bottom = outermost({middle.x(), static_cast<int>(std::ceil(box.bottom())) + 2}, {0, -1});
        EXPECT_NEAR(left, right, 12) << "at " << scale;
        EXPECT_NEAR(top, bottom, 12) << "at " << scale;
    }
}

TEST(SettingsWindowLook, LinksReadInLightAndDark) {
    const QPalette original = QApplication::palette();
    for (const auto& [name, palette] : testing::desktopPalettes()) {
        QApplication::setPalette(palette);
        WindowFixture f;
        SettingsWindow window(f.services());
        window.show();
        for (const auto tab : {SettingsWindow::Tab::account, SettingsWindow::Tab::help}) {
            window.showTab(tab);
            QApplication::processEvents();
            int shown = 0;
            for (auto* link : window.findChildren<LinkButton*>()) shown += link->isVisibleTo(&window) ? 1 : 0;
            EXPECT_GE(shown, 3) << name;
            for (const auto& unreadable : testing::unreadableLinks(window)) ADD_FAILURE() << name << ": " << unreadable;
        }
    }
    QApplication::setPalette(original);
}

}  // namespace
}  // namespace kestrum
