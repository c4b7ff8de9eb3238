#pragma once

#include <QRect>
#include <QTransform>

class QColor;
class QPainter;

namespace kestrum {

// Drawing on whole device pixels. At a fractional scale (125 %, 150 %) a widget's
// edge falls between device pixels: a line of one logical pixel there is blurred
// when antialiased, and when not it lands on the pixel before the widget's clip,
// which is rounded to whole pixels, and vanishes. While one of these lives, its
// painter draws in device pixels, so lines can be put on whole pixels inside what
// they outline and pictures on whole pixels, unscaled.
class DevicePixels {
public:
    explicit DevicePixels(QPainter& painter);
    ~DevicePixels();
    DevicePixels(const DevicePixels&) = delete;
    DevicePixels& operator=(const DevicePixels&) = delete;

    // Whether one logical pixel is a fractional number of device pixels there.
    static bool fractional(const QPainter& painter);

    // Device pixels per logical pixel.
    qreal scale() const { return scale_; }
    // The device pixels wholly inside a logical rectangle.
    QRect inside(const QRectF& logical) const;
    // The device pixels nearest to a logical rectangle: where a picture of that
    // size in device pixels goes.
    QRect nearest(const QRectF& logical) const;
    // A line one logical pixel wide, in whole device pixels.
    int lineWidth() const;
    // A line of `lines` times lineWidth() along the inside of `box` (device pixels),
    // its corners rounded by `radius` logical pixels.
    void outline(const QRect& box, const QColor& color, qreal radius = 0, int lines = 1) const;

private:
    QPainter& painter_;
    QTransform toDevice_;
    qreal scale_;
};

}  // namespace kestrum
