#pragma once

#include <string>
#include <string_view>

namespace kestrum {

// The bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string utf8Repaired(std::string_view bytes);

}  // namespace kestrum
