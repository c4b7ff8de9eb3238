#include "ui/qt_main_executor.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

namespace kestrum {

QtMainExecutor::QtMainExecutor() : receiver_(new QObject) {
    // Work that would run while the program is being torn down could meet half
    // destroyed models: nothing runs once the loop is about to end.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, receiver_,
                     [open = open_] { *open = false; });
}

QtMainExecutor::~QtMainExecutor() {
    QObject* receiver = nullptr;
    {
        std::lock_guard lock(mutex_);
        *open_ = false;
        receiver = std::exchange(receiver_, nullptr);
    }
    // Removes the queued calls; their work is destroyed here, on the main thread.
    delete receiver;
}

void QtMainExecutor::post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    if (!receiver_) return;
    QMetaObject::invokeMethod(
        receiver_,
        [open = open_, work = std::move(work)] {
            if (*open) work();
        },
        Qt::QueuedConnection);
}

}  // namespace kestrum
