#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrum {

// A URL read by libcurl's URL parser, reduced to what the engine checks.
struct UrlParts {
    std::string scheme;  // lower case
    std::string host;    // never empty
    std::string origin;  // scheme, host and port alone: no path, query, fragment or user
};

// None when the text does not parse as a URL with a host (any scheme).
std::optional<UrlParts> parseURL(std::string_view text);

}  // namespace kestrum
