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

// localhost, 127.0.0.0/8 or ::1.
bool isLoopbackHost(std::string_view host);

// https, or http to this computer: the addresses that may carry a password or a
// token, and the only web pages the programs open.
bool isSecureWebAddress(const UrlParts& url);

}  // namespace kestrum
