#pragma once

#include <string>
#include <vector>

#include <QColor>
#include <QImage>
#include <QRectF>

class QWidget;

namespace kestrum::testing {

// WCAG 2 contrast of two colours (1 to 21), written out here as the checks' own;
// a translucent foreground is first laid on the ground.
double contrast(const QColor& foreground, const QColor& ground);
// `color` laid over `ground` by its alpha.
QColor laidOver(const QColor& color, const QColor& ground);

// A shown window drawn at a device pixel ratio, as a screen at that scale shows it.
QImage drawnAt(QWidget& window, qreal scale);

// Where a widget lies in a picture of `window` drawn at `scale`, in device pixels.
QRectF deviceRect(const QWidget& window, const QWidget& widget, qreal scale);

// The edges ("top", "left", "bottom", "right") of a frame drawn around `box`
// (device pixels) that show no line: each edge is looked at across its line at a
// quarter, a half and three quarters of its length, and counts as drawn where a
// pixel within two device pixels of it stands out from the ground inside.
std::vector<std::string> missingEdges(const QImage& picture, const QRectF& box);

// The darkest and the lightest colour drawn across a divider (its box in device
// pixels, with a device pixel or two around it) at the middle of its length: a
// divider drawn whole shows the same at every scale.
struct Shades {
    QColor darkest;
    QColor lightest;
};
Shades dividerShades(const QImage& picture, const QRectF& box);
// Whether two colours differ by more than rounding (a few steps in a channel).
bool differ(const QColor& a, const QColor& b);

// The contrast of what a widget paints against the ground it lies on: its most
// contrasting pixel, drawn at four times the scale so that thin strokes (8-point
// text) reach their full colour.
double inkContrast(QWidget& widget);

// Every link (LinkButton) shown in `root` whose text reads under 4.5:1 on its
// ground, with its contrast, for a failure message.
std::vector<std::string> unreadableLinks(const QWidget& root);

}  // namespace kestrum::testing
