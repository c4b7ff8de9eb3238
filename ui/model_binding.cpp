#include "ui/model_binding.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

namespace kestrum {

ModelBinding::State::State(QObject* view, std::function<void()> redraw)
    : view(view), viewThread(view->thread()), redraw(std::move(redraw)) {}

ModelBinding& ModelBinding::operator=(ModelBinding&& other) noexcept {
    if (this != &other) {
        unbind();
        state_ = std::move(other.state_);
        subscription_ = std::move(other.subscription_);
    }
    return *this;
}

ModelBinding::~ModelBinding() { unbind(); }

void ModelBinding::unbind() {
    subscription_.reset();
    // A redraw already queued to the view's thread finds the binding gone.
    if (state_) state_->bound = false;
    state_.reset();
}

void ModelBinding::notify(const std::shared_ptr<State>& state) {
    if (!state->bound) return;
    if (QThread::currentThread() == state->viewThread) {
        if (state->view) state->redraw();
        return;
    }
    // From another thread the view may be going away at this moment: the call goes
    // through the application object, and the view is looked at on its own thread.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [state] {
            if (state->bound && state->view) state->redraw();
        },
        Qt::QueuedConnection);
}

}  // namespace kestrum
