#pragma once

#include <utility>

#include "base/observer_list.h"
#include "ui/value_binding.h"

namespace kestrum::testing {

// A value owned outside the editor under test, as the settings window or the share
// sheet own theirs: it counts the editor's writes and can change by itself.
template <class T>
class BoundValue {
public:
    explicit BoundValue(T initial = {}) : value_(std::move(initial)) {}

    ValueBinding<T> binding() {
        return ValueBinding<T>([this] { return value_; },
                               [this](const T& value) {
                                   ++writes;
                                   value_ = value;
                                   observers_.notify();
                               },
                               [this](std::function<void()> observer) { return observers_.subscribe(std::move(observer)); });
    }

    const T& value() const { return value_; }
    // A change made elsewhere (another window, settings read again).
    void replace(T value) {
        value_ = std::move(value);
        observers_.notify();
    }
    std::size_t observers() const { return observers_.size(); }

    int writes = 0;

private:
    T value_;
    ObserverList observers_;
};

}  // namespace kestrum::testing
