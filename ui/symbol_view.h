#pragma once

#include <functional>

#include <QColor>
#include <QWidget>

#include "ui/icons.h"

namespace kestrum {

// A symbol drawn at a size, centred in a box, redrawn from the palette it has at
// each paint (so it follows a switch to a dark theme). Without a colour it is the
// desktop theme's icon (or our drawing in the text colour); with one, our drawing
// in that colour.
class SymbolView : public QWidget {
    Q_OBJECT
public:
    using Color = std::function<QColor(const QPalette&)>;

    SymbolView(Symbol symbol, int size, Color color = {}, QWidget* parent = nullptr);

    void setSymbol(Symbol symbol);
    Symbol symbol() const { return symbol_; }
    // A box wider than the symbol (a column of symbols of one width).
    void setBoxWidth(int width);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Symbol symbol_;
    int size_;
    Color color_;
};

}  // namespace kestrum
