/*
 * Filters the key presses that reach a window and turns Return or Enter into a click on its
 * focused button. Returning false leaves the key to the window's usual handling.
 */
#include "ui/button_return_key.h"

#include <QKeyEvent>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>

namespace kestrum {

// The keypad's Enter carries KeypadModifier by itself, so that one is masked out before checking
// for modifiers.
bool isReturnKey(const QKeyEvent& key) {
    return (key.key() == Qt::Key_Return && key.modifiers() == Qt::NoModifier) ||
           (key.key() == Qt::Key_Enter && (key.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier);
}

ButtonReturnKey::ButtonReturnKey(QWidget* window) : QObject(window), window_(window) {
    window_->installEventFilter(this);
}

bool ButtonReturnKey::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window_ || event->type() != QEvent::KeyPress || !isReturnKey(*static_cast<QKeyEvent*>(event))) {
        return false;
    }
    // The key comes from the control with the focus, which left it to the window.
    QWidget* focus = window_->focusWidget();
    const bool pressable = qobject_cast<QPushButton*>(focus) != nullptr || qobject_cast<QToolButton*>(focus) != nullptr;
    // A null focus widget fails both casts, so it is never dereferenced here.
    if (!pressable || !focus->isVisible() || !focus->isEnabled()) return false;
    static_cast<QAbstractButton*>(focus)->click();
    return true;
}

}  // namespace kestrum
