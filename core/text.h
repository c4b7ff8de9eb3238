#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrum {

// Without leading and trailing white space and line breaks; none when nothing is left.
std::optional<std::string> trimmedOrNil(std::string_view text);

// A server address as typed, reduced to scheme, host and port ("https://" put in
// front when no scheme is given); none when it has no host or does not parse.
std::optional<std::string> normalizedServerURL(std::string_view text);

}  // namespace kestrum
