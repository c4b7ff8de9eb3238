#pragma once

#include <QWidget>

#include "ui/view_style.h"

namespace kestrum {

// One line of plain text that is shortened with an ellipsis where it does not fit
// (a file name, in the middle, so that its start and its extension stay), in one of
// the views' text styles and colours. Screen readers meet a label that reads the
// whole text; while shortened, the whole text is also its tooltip.
class ElidedLabel : public QWidget {
    Q_OBJECT
public:
    ElidedLabel(TextStyle style, TextColor color, Qt::TextElideMode mode, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return text_; }
    // The text as drawn at the current width.
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyStyle();
    void updateToolTip();

    TextStyle style_;
    TextColor color_;
    Qt::TextElideMode mode_;
    QString text_;
    bool applying_ = false;
};

}  // namespace kestrum
