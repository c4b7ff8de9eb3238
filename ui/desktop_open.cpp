/*
 * Runs an opening action and turns its WorkspaceError into a warning box; other exceptions pass on
 * to the caller.
 */
#include "ui/desktop_open.h"

#include <QWidget>

#include "platform/desktop/workspace.h"
#include "ui/symbol_message_box.h"

namespace kestrum {

void openOrExplain(QWidget* view, const std::function<void()>& open, const QString& title) {
    try {
        open();
    } catch (const WorkspaceError& error) {
        auto* box = new SymbolMessageBox(Symbol::warning, title, QString::fromStdString(error.description()),
                                         QMessageBox::Ok, view->window());
        // open() returns at once, so the box must delete itself when closed.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    }
}

}  // namespace kestrum
