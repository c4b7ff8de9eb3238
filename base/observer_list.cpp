#include "base/observer_list.h"

#include <algorithm>

namespace kestrum {

Subscription ObserverList::subscribe(std::function<void()> observer) {
    const std::uint64_t id = nextID_++;
    entries_->push_back({id, std::make_shared<std::function<void()>>(std::move(observer))});
    return Subscription([entries = std::weak_ptr(entries_), id] {
        if (const auto list = entries.lock()) {
            std::erase_if(*list, [id](const Entry& entry) { return entry.id == id; });
        }
    });
}

void ObserverList::notify() const {
    // A copy, so that observers may change the list; each one still registered is
    // called, and kept alive while it runs even if it unsubscribes itself. The list
    // is held too, should an observer destroy the model that owns it.
    const auto entries = entries_;
    const std::vector<Entry> snapshot = *entries;
    for (const auto& entry : snapshot) {
        const bool registered = std::any_of(entries->begin(), entries->end(),
                                            [&](const Entry& current) { return current.id == entry.id; });
        if (registered) (*entry.observer)();
    }
}

}  // namespace kestrum
