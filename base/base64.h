#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrum {

// Standard base64 with padding ("+" and "/"): any bytes as plain ASCII text, for
// storing bytes that are not text (a file name that is not UTF-8) in a text format.
std::string base64Encoded(std::string_view bytes);
// None when the text is not such an encoding (wrong length, other characters, bits
// after the last byte).
std::optional<std::string> base64Decoded(std::string_view text);

}  // namespace kestrum
