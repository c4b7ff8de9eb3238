#pragma once

#include <QMessageBox>

#include "ui/icons.h"

namespace kestrum {

// A message box that shows one of the windows' own symbols (the theme's symbolic
// icon in the text colour, or our drawing) where the style would put its own
// picture of another family, drawn for the pixel ratio of the screen it is on; its
// text as a heading, in the headline style; its buttons, like the windows' own,
// show their titles alone.
class SymbolMessageBox : public QMessageBox {
    Q_OBJECT
public:
    SymbolMessageBox(Symbol symbol, const QString& title, const QString& text, StandardButtons buttons,
                     QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void drawSymbol();
    void drawHeading();

    Symbol symbol_;
};

}  // namespace kestrum
