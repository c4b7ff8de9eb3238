#include "core/server_address.h"

#include <algorithm>
#include <cctype>

#include <arpa/inet.h>

#include "base/text.h"
#include "platform/url_parts.h"

namespace kestrum {

bool isLoopbackHost(std::string_view host) {
    std::string name(host);
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    while (!name.empty() && name.back() == '.') name.pop_back();
    if (name == "localhost") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, name.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, name.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

void checkServerAddress(std::string_view url) {
    const auto parsed = parseURL(url);
    if (!parsed || (parsed->scheme != "https" && parsed->scheme != "http")) {
        throw ServerAddressError(ServerAddressErrorCode::invalid, "Enter a valid server address.");
    }
    if (parsed->scheme == "http" && !isLoopbackHost(parsed->host)) {
        throw ServerAddressError(ServerAddressErrorCode::insecure,
                                 "The server address must start with https://. Plain http:// is only allowed for "
                                 "a service on this computer, so that no password or key crosses the network "
                                 "unencrypted.");
    }
}

bool isTransferURL(std::string_view url) {
    const auto parsed = parseURL(url);
    return parsed && (parsed->scheme == "https" || parsed->scheme == "http");
}

std::optional<std::string> normalizedServerURL(std::string_view text) {
    auto trimmed = trimmedOrNil(text);
    if (!trimmed) return std::nullopt;
    std::string candidate = *trimmed;
    if (candidate.find("://") == std::string::npos) candidate = "https://" + candidate;
    auto parts = parseURL(candidate);
    if (!parts) return std::nullopt;
    return parts->origin;
}

}  // namespace kestrum
