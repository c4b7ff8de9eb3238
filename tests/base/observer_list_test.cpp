/*
 * Checks how ObserverList and the Subscription objects it hands out share the life of a callback.
 * A callback is called by notify() while its subscription lasts, and resetting or moving the
 * subscription ends or transfers that. The later tests change the list, or destroy it, from inside
 * a running callback or before the subscription ends.
 */
#include "base/observer_list.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrum {
namespace {

TEST(ObserverList, CallsEachObserverUntilItsSubscriptionEnds) {
    ObserverList list;
    std::vector<std::string> calls;
    auto first = list.subscribe([&] { calls.push_back("first"); });
    std::optional<Subscription> second = list.subscribe([&] { calls.push_back("second"); });
    list.notify();
    second.reset();
    list.notify();
    Subscription moved = std::move(first);
    list.notify();
    // The first notify() reaches both; the next two reach only "first", the last of them through
    // the moved subscription.
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second", "first", "first"}));
    moved.reset();
    list.notify();
    EXPECT_EQ(calls.size(), 4u);
    EXPECT_EQ(list.size(), 0u);
}

TEST(ObserverList, ObserversMayChangeTheListWhileNotified) {
    ObserverList list;
    std::vector<std::string> calls;
    // Declared ahead of the callbacks, which capture them by reference and reset or assign them
    // while running.
    Subscription late, second;
    auto first = list.subscribe([&] {
        calls.push_back("first");
        second.reset();  // removed before its turn: not called
        // The size is 1 only in the first pass, so "late" is added once. It is not called in the
        // pass that added it, only in the next.
        if (calls.size() == 1) late = list.subscribe([&] { calls.push_back("late"); });
    });
    second = list.subscribe([&] { calls.push_back("second"); });
    Subscription self;
    self = list.subscribe([&] {
        calls.push_back("self");
        self.reset();  // unsubscribing itself while it runs is safe
    });
    list.notify();
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "self"}));
    list.notify();
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "self", "first", "late"}));
}

TEST(ObserverList, ASubscriptionMayOutliveItsList) {
    Subscription subscription;
    {
        ObserverList list;
        subscription = list.subscribe([] {});
    }
    subscription.reset();  // the list is gone: nothing to remove, nothing touched
    SUCCEED();
}

TEST(ObserverList, AnObserverMayDestroyTheListsOwner) {
    auto owner = std::make_unique<ObserverList>();
    int later = 0;
    auto destroyer = owner->subscribe([&] { owner.reset(); });
    auto next = owner->subscribe([&] { ++later; });
    owner->notify();
    EXPECT_EQ(owner, nullptr);
    EXPECT_EQ(later, 1) << "still registered when the owner went away";
}

}  // namespace
}  // namespace kestrum
