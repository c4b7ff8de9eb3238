#include "ui/desktop_open.h"

#include <QMessageBox>
#include <QWidget>

#include "platform/desktop/workspace.h"

namespace kestrum {

void openOrExplain(QWidget* view, const std::function<void()>& open, const QString& title) {
    try {
        open();
    } catch (const WorkspaceError& error) {
        auto* box = new QMessageBox(QMessageBox::Warning, title,
                                    QString::fromStdString(error.description()), QMessageBox::Ok, view->window());
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    }
}

}  // namespace kestrum
