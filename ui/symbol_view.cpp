#include "ui/symbol_view.h"

#include <QPainter>

namespace kestrum {

SymbolView::SymbolView(Symbol symbol, int size, QWidget* parent) : QWidget(parent), symbol_(symbol) {
    setFixedSize(size, size);
}

SymbolView::SymbolView(QIcon icon, int size, QWidget* parent) : QWidget(parent), icon_(std::move(icon)) {
    setFixedSize(size, size);
}

void SymbolView::setColor(const QColor& color) {
    color_ = color;
    update();
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QIcon icon = icon_;
    if (symbol_) icon = color_ ? Icons::drawing(*symbol_, *color_) : Icons::icon(*symbol_, palette());
    icon.paint(&painter, rect());
}

}  // namespace kestrum
