#pragma once

#include <QWidget>

namespace kestrum {

// The sheet's emblem: a rounded square in a blue gradient with the upload symbol
// in white, the same in light and dark themes.
class IconTile : public QWidget {
    Q_OBJECT
public:
    explicit IconTile(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace kestrum
