#pragma once

#include <string>
#include <string_view>

namespace kestrum {

// The bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string utf8Repaired(std::string_view bytes);

// Whether the bytes are UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUTF8(std::string_view bytes);

}  // namespace kestrum
