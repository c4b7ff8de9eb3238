#pragma once

#include <cstdint>
#include <string>

namespace kestrum {

// A size as a file manager shows it, in decimal units: "Zero KB", "999 bytes",
// "12 KB", "3.4 MB", "1.23 GB".
std::string formatByteCount(std::int64_t bytes);

}  // namespace kestrum
