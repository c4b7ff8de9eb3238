/*
 * Switches a painter to device pixels for the lifetime of one object: the constructor saves the
 * painter's state and cancels its transform, and the destructor restores it. Logical rectangles
 * are converted with the transform kept from before the switch, and the results are then drawn
 * with the same painter. Objects on one painter must end in reverse order, as saves and restores
 * nest.
 */
#include "ui/device_pixels.h"

#include <algorithm>
#include <cmath>

#include <QColor>
#include <QPainter>
#include <QPainterPath>

namespace kestrum {

namespace {

// What a rectangle's edges may miss a whole pixel by and still count as on it.
constexpr qreal slack = 1e-3;

// The length of a mapped horizontal unit, which a rotation leaves unchanged.
qreal scaleOf(const QTransform& transform) { return std::hypot(transform.m11(), transform.m12()); }

}  // namespace

DevicePixels::DevicePixels(QPainter& painter)
    : painter_(painter), toDevice_(painter.deviceTransform()), scale_(scaleOf(toDevice_)) {
    painter_.save();
    // The world transform that makes the whole of it the identity: device pixels.
    painter_.setWorldTransform(toDevice_.inverted() * painter_.worldTransform());
}

DevicePixels::~DevicePixels() { painter_.restore(); }

bool DevicePixels::fractional(const QPainter& painter) {
    const qreal scale = scaleOf(painter.deviceTransform());
    return std::abs(scale - std::round(scale)) > slack;
}

QRect DevicePixels::inside(const QRectF& logical) const {
    const QRectF device = toDevice_.mapRect(logical);
    // Edges round inwards: at 125 %, logical 1 to 10 is 1.25 to 12.5 on the device and gives 2 to
    // 12. The slack keeps an edge at 3.0000001 from jumping to 4.
    const int left = static_cast<int>(std::ceil(device.left() - slack));
    const int top = static_cast<int>(std::ceil(device.top() - slack));
    const int right = static_cast<int>(std::floor(device.right() + slack));
    const int bottom = static_cast<int>(std::floor(device.bottom() + slack));
    return {left, top, std::max(0, right - left), std::max(0, bottom - top)};
}

QRect DevicePixels::nearest(const QRectF& logical) const {
    const QRectF device = toDevice_.mapRect(logical);
    // The size is rounded apart from the position, so a picture's size does not depend on where it
    // lies.
    return {qRound(device.x()), qRound(device.y()), qRound(device.width()), qRound(device.height())};
}

int DevicePixels::lineWidth() const { return std::max(1, static_cast<int>(std::lround(scale_))); }

void DevicePixels::outline(const QRect& box, const QColor& color, qreal radius, int lines) const {
    const int width = lineWidth() * lines;
    // No room for a hole between the lines, so the box is filled whole.
    if (box.width() <= 2 * width || box.height() <= 2 * width) {
        painter_.fillRect(box, color);
        return;
    }
    const QRectF outer(box);
    const QRectF inner = outer.adjusted(width, width, -width, -width);
    const qreal round = radius * scale_;
    QPainterPath ring;
    ring.setFillRule(Qt::OddEvenFill);
    ring.addRoundedRect(outer, round, round);
    // Reducing the inner radius by the line's width keeps the line equally thick round the
    // corners.
    ring.addRoundedRect(inner, std::max<qreal>(0, round - width), std::max<qreal>(0, round - width));
    // Straight edges lie on whole pixels and stay sharp; only rounded corners blend.
    painter_.setRenderHint(QPainter::Antialiasing, round > 0);
    painter_.fillPath(ring, color);
}

}  // namespace kestrum
