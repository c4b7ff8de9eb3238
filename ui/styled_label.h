#pragma once

#include <QLabel>

#include "ui/view_style.h"

namespace kestrum {

// A label in one of the views' text styles and colours, shown as plain text (a
// message from the service is never read as markup), kept in style when the
// application's font or palette changes (a switch to a dark theme).
class StyledLabel : public QLabel {
    Q_OBJECT
public:
    StyledLabel(TextStyle style, TextColor color, QWidget* parent = nullptr);
    // One with an accessible description, by which screen readers and tests from
    // outside tell it apart (a label's text is its accessible name).
    StyledLabel(TextStyle style, TextColor color, const QString& description, QWidget* parent);

    // Draws every digit in a box as wide as the widest digit, so that a number that
    // changes keeps its place (a percentage, a transfer rate); one line only.
    void setEqualDigits(bool equal);
    bool equalDigits() const { return equalDigits_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void applyFont();
    void applyColor();

    TextStyle style_;
    TextColor color_;
    int equalDigitsWidth() const;

    bool applying_ = false;
    bool equalDigits_ = false;
};

}  // namespace kestrum
