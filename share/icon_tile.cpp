/*
 * Paints a fixed-size emblem by hand: the gradient-filled rounded square first, then the white
 * symbol over it.
 */
#include "share/icon_tile.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "ui/icons.h"

namespace kestrum {

namespace {

constexpr int side = 40;
constexpr qreal cornerRadius = 9;
constexpr int symbolSize = 22;

}  // namespace

IconTile::IconTile(QWidget* parent) : QWidget(parent) { setFixedSize(side, side); }

void IconTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Runs straight down, since both ends have x = 0: lighter blue at the top, darker at the
    // bottom.
    QLinearGradient fill(0, 0, 0, side);
    fill.setColorAt(0, QColor::fromRgbF(0.27f, 0.56f, 1.0f));
    fill.setColorAt(1, QColor::fromRgbF(0.10f, 0.24f, 0.62f));
    QPainterPath tile;
    tile.addRoundedRect(QRectF(0, 0, side, side), cornerRadius, cornerRadius);
    painter.fillPath(tile, fill);
    // Centred: (40 - 22) / 2 leaves 9 pixels on each side.
    const QRect symbol((side - symbolSize) / 2, (side - symbolSize) / 2, symbolSize, symbolSize);
    Icons::drawing(Symbol::uploading, Qt::white).paint(&painter, symbol);
}

}  // namespace kestrum
