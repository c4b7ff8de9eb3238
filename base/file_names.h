#pragma once

#include <string>
#include <string_view>

namespace kestrum {

// One safe file-name component made from a name that came from outside (a shared
// item's name, a name from the service): "/" and control characters become "_",
// "." and ".." become "_", an empty name becomes `fallback`, and a name over 255
// bytes is shortened at a character boundary, keeping its extension when it can.
std::string safeFileNameComponent(std::string_view name, std::string_view fallback = "file");

}  // namespace kestrum
