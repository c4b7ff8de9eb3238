#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace kestrum {

// Ends one observer's registration when destroyed (or reset). It may outlive the
// list it came from; then it does nothing.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    ~Subscription() { reset(); }
    Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            reset();
            cancel_ = std::exchange(other.cancel_, nullptr);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

    void reset() {
        if (auto cancel = std::exchange(cancel_, nullptr)) cancel();
    }

private:
    std::function<void()> cancel_;
};

// The change observers of a model, all on the model's thread. An observer may
// subscribe or unsubscribe others, itself included, while being notified: one
// removed during a notification is not called afterwards, one added is called
// from the next notification on.
class ObserverList {
public:
    ObserverList() = default;
    ObserverList(const ObserverList&) = delete;
    ObserverList& operator=(const ObserverList&) = delete;

    [[nodiscard]] Subscription subscribe(std::function<void()> observer);
    void notify() const;
    std::size_t size() const { return entries_->size(); }

private:
    struct Entry {
        std::uint64_t id;
        std::shared_ptr<std::function<void()>> observer;
    };
    std::shared_ptr<std::vector<Entry>> entries_ = std::make_shared<std::vector<Entry>>();
    std::uint64_t nextID_ = 0;
};

}  // namespace kestrum
