#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

#include <QPointer>

#include "base/observer_list.h"

class QObject;
class QThread;

namespace kestrum {

// Keeps a view drawn from its model: subscribes to the model's change
// notifications when made, calls `redraw` on the view's thread after each change
// (at once when the change happens there, else queued to it), and unsubscribes when
// destroyed. Every view holds one as a member, so a model that outlives its view
// never calls into it. The source is anything with
// `Subscription subscribe(std::function<void()>)`: a model, or a ValueBinding.
class ModelBinding {
public:
    ModelBinding() = default;

    template <class Source>
    ModelBinding(Source& source, QObject* view, std::function<void()> redraw)
        : state_(std::make_shared<State>(view, std::move(redraw))) {
        subscription_ = source.subscribe([state = state_] { notify(state); });
    }

    ModelBinding(ModelBinding&&) noexcept = default;
    ModelBinding& operator=(ModelBinding&& other) noexcept;
    ~ModelBinding();

private:
    struct State {
        State(QObject* view, std::function<void()> redraw);
        // Read on the view's thread only.
        QPointer<QObject> view;
        QThread* viewThread;
        std::function<void()> redraw;
        std::atomic<bool> bound{true};
    };
    static void notify(const std::shared_ptr<State>& state);
    void unbind();

    std::shared_ptr<State> state_;
    Subscription subscription_;
};

}  // namespace kestrum
