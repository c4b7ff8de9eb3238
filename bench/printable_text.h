#pragma once

#include <string>
#include <string_view>

namespace kestrum::bench {

// Text that can be printed in a terminal and in tab-separated columns as it stands:
// control characters (tabs and line breaks too, and the C1 controls), backslashes
// and bytes that are not UTF-8 are written as escapes ("\t", "\n", "\x1b", "\\"),
// so a file name can neither start an escape sequence nor break a line or a column.
std::string printable(std::string_view text);

}  // namespace kestrum::bench
