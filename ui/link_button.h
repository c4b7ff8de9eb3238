#pragma once

#include <QAbstractButton>

namespace kestrum {

// A button drawn as a link, in the caption style and the palette's link colour
// (made readable on its ground), and known to screen readers as a link.
// It takes the keyboard focus by Tab and is pressed by Space, Return or Enter; it
// is not a push button, so a dialog never makes it its default.
class LinkButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit LinkButton(const QString& text, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyFont();
    bool applying_ = false;
};

}  // namespace kestrum
