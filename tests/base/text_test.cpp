#include "base/text.h"

#include <gtest/gtest.h>

namespace kestrum {
namespace {

TEST(Text, TrimmedOrNil) {
    EXPECT_EQ(trimmedOrNil("\n  word\t "), "word");
    EXPECT_EQ(trimmedOrNil("\n"), std::nullopt);
    EXPECT_EQ(trimmedOrNil("a b"), "a b");
}

}  // namespace
}  // namespace kestrum
