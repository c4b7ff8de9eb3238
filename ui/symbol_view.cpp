#include "ui/symbol_view.h"

#include <algorithm>

#include <QPainter>

#include "ui/device_pixels.h"

namespace kestrum {

SymbolView::SymbolView(Symbol symbol, int size, Color color, QWidget* parent)
    : QWidget(parent), symbol_(symbol), size_(size), color_(std::move(color)) {
    setFixedSize(size, size);
}

SymbolView::SymbolView(QIcon icon, int size, QWidget* parent) : QWidget(parent), icon_(std::move(icon)), size_(size) {
    setFixedSize(size, size);
}

void SymbolView::setSymbol(Symbol symbol) {
    if (symbol == symbol_) return;
    symbol_ = symbol;
    update();
}

void SymbolView::setBoxWidth(int width) { setFixedWidth(std::max(width, size_)); }

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QIcon icon = icon_;
    if (symbol_) icon = color_ ? Icons::symbolIn(*symbol_, color_(palette())) : Icons::icon(*symbol_, palette());
    const QRect box((width() - size_) / 2, (height() - size_) / 2, size_, size_);
    // Made at its size in device pixels and put on whole pixels: at 125 % an icon
    // drawn at a fractional place, or scaled there, is blurred.
    const DevicePixels pixels(painter);
    const QRect target = pixels.nearest(box);
    painter.drawPixmap(target.topLeft(), icon.pixmap(target.size(), 1.0, isEnabled() ? QIcon::Normal : QIcon::Disabled));
}

}  // namespace kestrum
