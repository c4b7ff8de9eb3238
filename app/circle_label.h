#pragma once

#include <QWidget>

#include "ui/view_style.h"

namespace kestrum {

// A short text centred in a circle of the accent colour: the account's initial
// (white on the full colour) or a step's number (text colour on a light tint).
class CircleLabel : public QWidget {
    Q_OBJECT
public:
    enum class Look { badge, tint };

    CircleLabel(Look look, int diameter, TextStyle style, QWidget* parent = nullptr);

    const QString& text() const { return text_; }
    void setText(const QString& text);
    void setBold(bool bold);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyFont();

    Look look_;
    TextStyle style_;
    bool bold_ = false;
    QString text_;
    bool applying_ = false;
};

}  // namespace kestrum
