#pragma once

#include <functional>

#include <QString>

class QWidget;

namespace kestrum {

// Runs `open`, which hands a page or a folder to the desktop (Workspace); when the
// desktop cannot open it (WorkspaceError), says why in a message box over the
// window of `view` instead, under `title`.
void openOrExplain(QWidget* view, const std::function<void()>& open,
                   const QString& title = QStringLiteral("Couldn't Open the Page"));

}  // namespace kestrum
