#include "base/file_names.h"

#include <gtest/gtest.h>

namespace kestrum {
namespace {

TEST(SafeFileNameComponent, NeutralisesPathsAndControls) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"photo.jpg", "photo.jpg"},
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"..", "_"},
        {".", "_"},
        {"", "file"},
        {"a\nb\r\x01.jpg", "a_b__.jpg"},
        {"caf\xC3\xA9.png", "caf\xC3\xA9.png"},
    };
    for (const auto& c : cases) EXPECT_EQ(safeFileNameComponent(c.input), c.expected) << c.input;
}

TEST(SafeFileNameComponent, ShortensLongNamesKeepingExtensionAndWholeCharacters) {
    std::string stem;
    for (int i = 0; i < 200; ++i) stem += "\xC3\xA9";  // 400 bytes of two-byte characters
    const auto result = safeFileNameComponent(stem + ".heic");
    EXPECT_LE(result.size(), 255u);
    EXPECT_TRUE(result.ends_with(".heic"));
    EXPECT_EQ((result.size() - 5) % 2, 0u);  // no character cut in half

    // Bytes that are no UTF-8 have no character boundary to find: cut where they must be.
    EXPECT_EQ(safeFileNameComponent(std::string(300, '\x80') + ".jpg"), std::string(251, '\x80') + ".jpg");
}

}  // namespace
}  // namespace kestrum
