#pragma once

#include <string_view>

namespace kestrum {

// Names the calling thread as tools (top, gdb) show it; the system keeps the first
// 15 bytes.
void nameCurrentThread(std::string_view name);

}  // namespace kestrum
