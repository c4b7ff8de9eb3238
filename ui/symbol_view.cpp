#include "ui/symbol_view.h"

#include <algorithm>

#include <QPainter>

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
    icon.paint(&painter, box, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
}

}  // namespace kestrum
