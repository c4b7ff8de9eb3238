#pragma once

#include <QIcon>

namespace kestrum {

// The application's icon: the installed one from the desktop's icon theme, else
// the drawing built into the program.
QIcon applicationIcon();

}  // namespace kestrum
