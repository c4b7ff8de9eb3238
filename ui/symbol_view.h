#pragma once

#include <functional>
#include <optional>

#include <QColor>
#include <QIcon>
#include <QWidget>

#include "ui/icons.h"

namespace kestrum {

// A symbol or an icon drawn at a size, centred in a box, sharp at 2x and redrawn
// from the palette it has at each paint (so it follows a switch to a dark theme).
// A symbol is drawn in the text colour, or in the colour given (Icons::symbolIn).
class SymbolView : public QWidget {
    Q_OBJECT
public:
    using Color = std::function<QColor(const QPalette&)>;

    SymbolView(Symbol symbol, int size, Color color = {}, QWidget* parent = nullptr);
    // A given icon (the application's own).
    SymbolView(QIcon icon, int size, QWidget* parent = nullptr);

    void setSymbol(Symbol symbol);
    // A box wider than the symbol (a column of symbols of one width).
    void setBoxWidth(int width);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<Symbol> symbol_;
    QIcon icon_;
    int size_;
    Color color_;
};

}  // namespace kestrum
