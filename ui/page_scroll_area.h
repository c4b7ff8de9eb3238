#pragma once

#include <QScrollArea>

namespace kestrum {

// A page that scrolls up and down when it is taller than its room, drawn on the
// window's colour without a frame. It is no stop of its own for Tab (the screen
// would not change), and it brings each control of the page that takes the focus
// into view, also when the focus comes from outside it (the window's buttons, a
// tab bar), which QScrollArea alone does not.
class PageScrollArea : public QScrollArea {
    Q_OBJECT
public:
    explicit PageScrollArea(QWidget* page, QWidget* parent = nullptr);
};

}  // namespace kestrum
