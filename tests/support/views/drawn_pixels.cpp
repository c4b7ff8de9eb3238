/*
 * Draws widgets into images and judges from the pixels whether frames, dividers and link text can
 * be seen. Frame and link checks rest on contrast, which flattens a translucent foreground before
 * comparing luminances; dividers are compared by lightness. A box from deviceRect fits a picture
 * from drawnAt when both were given the same window and scale.
 */
#include "support/views/drawn_pixels.h"

#include <algorithm>
#include <cmath>

#include <QPixmap>
#include <QWidget>

#include "ui/link_button.h"

namespace kestrum::testing {

namespace {

// What a line must stand out from its ground by to be seen as one: a style draws
// a group's frame faintly, about 1.15:1 on a dark window.
constexpr double seen = 1.1;
// How far from where a frame's edge should be its line may lie, in device pixels.
constexpr int reach = 2;

// Channels are made linear before weighting, giving 0 for black and 1 for white. Alpha is ignored,
// so a translucent colour has to go through laidOver first.
double luminance(const QColor& color) {
    const auto channel = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

// Points outside read the nearest border pixel, so a frame at the window's edge can be probed from
// beyond it. The picture must not be empty, as std::clamp needs an upper bound of at least 0.
QColor at(const QImage& picture, QPoint point) {
    point.setX(std::clamp(point.x(), 0, picture.width() - 1));
    point.setY(std::clamp(point.y(), 0, picture.height() - 1));
    return picture.pixelColor(point);
}

// Whether a pixel on the segment from `from`, `length` steps of `step`, stands out from `ground`.
bool standsOut(const QImage& picture, QPoint from, QPoint step, int length, const QColor& ground) {
    for (int i = 0; i < length; ++i) {
        if (contrast(at(picture, from + step * i), ground) >= seen) return true;
    }
    return false;
}

}  // namespace

// The ground's own alpha is ignored and the result is opaque: black at alpha 0.5 over white gives
// 0.5 in each channel.
QColor laidOver(const QColor& color, const QColor& ground) {
    const double a = color.alphaF();
    return QColor::fromRgbF(static_cast<float>(ground.redF() * (1 - a) + color.redF() * a),
                            static_cast<float>(ground.greenF() * (1 - a) + color.greenF() * a),
                            static_cast<float>(ground.blueF() * (1 - a) + color.blueF() * a));
}

// Equal colours give 1, black on white gives (1 + 0.05) / (0 + 0.05) = 21. Swapping the arguments
// changes the result only when one is translucent.
double contrast(const QColor& foreground, const QColor& ground) {
    const double a = luminance(laidOver(foreground, ground)), b = luminance(ground);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QImage drawnAt(QWidget& window, qreal scale) {
    QPixmap pixmap(window.size() * scale);
    // Set before rendering, so that the widgets paint in logical coordinates and fill the enlarged
    // pixmap.
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(window.palette().color(QPalette::Window));
    window.render(&pixmap);
    return pixmap.toImage();
}

QRectF deviceRect(const QWidget& window, const QWidget& widget, qreal scale) {
    // mapTo needs `window` to be the widget itself or one of its ancestors.
    const QPoint origin = widget.mapTo(&window, QPoint(0, 0));
    return {origin.x() * scale, origin.y() * scale, widget.width() * scale, widget.height() * scale};
}

std::vector<std::string> missingEdges(const QImage& picture, const QRectF& box) {
    struct Edge {
        const char* name;
        QPoint along;   // where the line runs
        QPoint across;  // from outside in
        QPointF start;  // the edge's first point, on the line
        double length;
    };
    // QRectF puts bottom and right at top plus height and left plus width, one past the last pixel
    // when they are whole numbers.
    const Edge edges[] = {
        {"top", {1, 0}, {0, 1}, box.topLeft(), box.width()},
        {"left", {0, 1}, {1, 0}, box.topLeft(), box.height()},
        {"bottom", {1, 0}, {0, -1}, box.bottomLeft(), box.width()},
        {"right", {0, 1}, {-1, 0}, box.topRight(), box.height()},
    };
    // A few device pixels in from each edge: the ground inside the frame.
    const int inset = 2 * reach + 2;
    std::vector<std::string> missing;
    for (const Edge& edge : edges) {
        bool whole = true;
        for (const double share : {0.25, 0.5, 0.75}) {
            const QPointF point = edge.start + QPointF(edge.along) * (edge.length * share);
            // The pixel the edge falls in: the last one before a bottom or right edge.
            QPoint pixel(static_cast<int>(std::floor(point.x())), static_cast<int>(std::floor(point.y())));
            // A right edge at 40.0 falls in pixel 39 and one at 40.5 in pixel 40; floor alone
            // would give 40 for both.
            if (edge.across.x() < 0) pixel.rx() = static_cast<int>(std::ceil(point.x())) - 1;
            if (edge.across.y() < 0) pixel.ry() = static_cast<int>(std::ceil(point.y())) - 1;
            // Taken 6 pixels in, clear of the probe, which ends 2 pixels inside the edge.
            const QColor ground = at(picture, pixel + edge.across * inset);
            // Walks 5 pixels inward, from 2 outside the edge to 2 inside. One blank probe out of
            // the three is enough to report the edge, so a broken line counts as missing.
            if (!standsOut(picture, pixel - edge.across * reach, edge.across, 2 * reach + 1, ground)) whole = false;
        }
        if (!whole) missing.emplace_back(edge.name);
    }
    return missing;
}

// The scan runs down a single column, so it suits a horizontal divider. Both shades start from a
// pixel at the box's top, so they are set even if nothing else differs.
Shades dividerShades(const QImage& picture, const QRectF& box) {
    const int x = static_cast<int>(box.center().x());
    Shades shades{at(picture, QPoint(x, static_cast<int>(box.top()))), {}};
    shades.lightest = shades.darkest;
    for (int y = static_cast<int>(std::floor(box.top())) - reach; y <= static_cast<int>(std::ceil(box.bottom())) + reach;
         ++y) {
        const QColor color = at(picture, QPoint(x, y));
        if (color.lightness() < shades.darkest.lightness()) shades.darkest = color;
        if (color.lightness() > shades.lightest.lightness()) shades.lightest = color;
    }
    return shades;
}

bool differ(const QColor& a, const QColor& b) {
    constexpr int steps = 8;
    // One channel is enough: 100 against 108 counts as the same, 100 against 109 as different.
    // Alpha is not compared.
    return std::abs(a.red() - b.red()) > steps || std::abs(a.green() - b.green()) > steps ||
           std::abs(a.blue() - b.blue()) > steps;
}

double inkContrast(QWidget& widget) {
    constexpr qreal scale = 4;
    const QColor ground = widget.palette().color(QPalette::Window);
    QPixmap pixmap(widget.size() * scale);
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(ground);
    // Passing DrawChildren alone leaves out DrawWindowBackground, so the fill above serves as the
    // ground that pixels are measured against.
    widget.render(&pixmap, QPoint(), QRegion(), QWidget::DrawChildren);
    const QImage image = pixmap.toImage();
    // A widget that paints nothing visible keeps this 1, the lowest contrast there is.
    double best = 1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) best = std::max(best, contrast(image.pixelColor(x, y), ground));
    }
    return best;
}

std::vector<std::string> unreadableLinks(const QWidget& root) {
    std::vector<std::string> unreadable;
    for (LinkButton* link : root.findChildren<LinkButton*>()) {
        // Visibility is taken relative to `root`, so links are still checked when `root` itself
        // has not been shown.
        if (!link->isVisibleTo(&root)) continue;
        const double measured = inkContrast(*link);
        if (measured < 4.5) {
            unreadable.push_back(link->text().toStdString() + " at " + std::to_string(measured) + ":1 on " +
                                 link->palette().color(QPalette::Window).name().toStdString());
        }
    }
    return unreadable;
}

}  // namespace kestrum::testing
