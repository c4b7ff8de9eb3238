#pragma once

#include <optional>

#include <QColor>
#include <QIcon>
#include <QWidget>

#include "ui/icons.h"

namespace kestrum {

// One symbol or icon, painted at the widget's size and the screen's scale (sharp
// at 2x): for a symbol, the desktop theme's icon in the palette's text colour, or
// our drawing in a fixed colour (white on a coloured band).
class SymbolView : public QWidget {
    Q_OBJECT
public:
    SymbolView(Symbol symbol, int size, QWidget* parent = nullptr);
    // A given icon (the application's own).
    SymbolView(QIcon icon, int size, QWidget* parent = nullptr);

    void setColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<Symbol> symbol_;
    QIcon icon_;
    std::optional<QColor> color_;
};

}  // namespace kestrum
