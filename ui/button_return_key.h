#pragma once

#include <QObject>

class QKeyEvent;
class QWidget;

namespace kestrum {

// Return (or Enter) without a modifier.
bool isReturnKey(const QKeyEvent& key);

// Return on a push or tool button with the focus presses that button, as on GNOME
// and KDE (a menu button opens its menu). Qt's GNOME theme lets the button take the
// key; under other themes it passes on to the window, where a dialog would press its
// default button instead and a plain window would do nothing. One for a window, its
// child; it sees the keys that its controls left to the window.
class ButtonReturnKey final : public QObject {
public:
    explicit ButtonReturnKey(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* window_;
};

}  // namespace kestrum
