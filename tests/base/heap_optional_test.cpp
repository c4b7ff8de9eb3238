/*
 * Checks that HeapOptional behaves as an owning optional: empty states, copy, assignment, move,
 * reset and emplace run in sequence on the same few objects, so each step starts from what the one
 * before left.
 */
#include "base/heap_optional.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace kestrum {
namespace {

// Reads as std::optional does, copies its value, and costs a pointer.
TEST(HeapOptional, IsAnOptionalValueOfItsOwn) {
    static_assert(sizeof(HeapOptional<std::string>) == sizeof(void*));
    HeapOptional<std::string> none;
    EXPECT_FALSE(none);
    EXPECT_EQ(none, HeapOptional<std::string>(std::nullopt));
    EXPECT_EQ(none.asOptional(), std::nullopt);
    EXPECT_THROW(none.value(), std::bad_optional_access);

    HeapOptional<std::string> name = std::optional<std::string>("a.jpg");
    HeapOptional<std::string> copy = name;
    // The append must leave name at "a.jpg"; copies that shared one heap value would both change.
    copy->append(".bak");
    EXPECT_EQ(*name, "a.jpg");
    EXPECT_EQ(copy.value(), "a.jpg.bak");
    EXPECT_NE(copy, name);
    EXPECT_NE(name, none);

    copy = name;
    EXPECT_EQ(copy, name);
    HeapOptional<std::string> moved = std::move(copy);
    EXPECT_EQ(moved.asOptional(), std::optional<std::string>("a.jpg"));
    moved.reset();
    EXPECT_FALSE(moved.has_value());
    EXPECT_EQ(moved.emplace(3, 'x'), "xxx");
}

}  // namespace
}  // namespace kestrum
