#pragma once

#include <functional>
#include <utility>

#include "base/observer_list.h"

namespace kestrum {

// A two-way binding to a value that someone else owns and stores (the conversion
// settings of the settings window or of the share sheet): reading it, writing it
// back, and hearing when it changes. An editor holds nothing else of the value.
template <class T>
class ValueBinding {
public:
    using Getter = std::function<T()>;
    using Setter = std::function<void(const T&)>;
    using Subscriber = std::function<Subscription(std::function<void()>)>;

    ValueBinding(Getter get, Setter set, Subscriber subscribe)
        : get_(std::move(get)), set_(std::move(set)), subscribe_(std::move(subscribe)) {}

    T get() const { return get_(); }
    void set(const T& value) const { set_(value); }
    [[nodiscard]] Subscription subscribe(std::function<void()> observer) const {
        return subscribe_(std::move(observer));
    }

    // A binding to one field of the value: writing it writes the whole value back
    // with that field changed.
    template <class Field>
    ValueBinding<Field> member(Field T::*field) const {
        return ValueBinding<Field>(
            [get = get_, field] { return get().*field; },
            [get = get_, set = set_, field](const Field& value) {
                T whole = get();
                whole.*field = value;
                set(whole);
            },
            subscribe_);
    }

private:
    Getter get_;
    Setter set_;
    Subscriber subscribe_;
};

}  // namespace kestrum
