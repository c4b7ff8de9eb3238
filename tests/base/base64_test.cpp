/*
 * Pins base64 encoding and decoding to padded text in the standard alphabet, and decoding to no
 * result for malformed text.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

namespace kestrum {
namespace {

TEST(Base64Test, EncodesAnyBytesAndDecodesThemBack) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foobar", "Zm9vYmFy"},
        {"caf\xE9-\xFF.jpg", "Y2Fm6S3/LmpwZw=="},
        {std::string("\0\xFB\xFF", 3), "APv/"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(base64Encoded(bytes), text);
        EXPECT_EQ(base64Decoded(text), bytes) << text;
    }
}

TEST(Base64Test, RefusesWhatNoBytesEncodeTo) {
    // In "Zh==" the h is 33, binary 100001, whose last four bits encode nothing and must be zero.
    for (const std::string text : {"Zg=", "Zg", "Z===", "Zh==", "Zm9=", "Zg==Zg==", "Zm 9", "Zm9v\n", "=Zm9", "Zm-_"}) {
        EXPECT_FALSE(base64Decoded(text)) << text;
    }
}

}  // namespace
}  // namespace kestrum
