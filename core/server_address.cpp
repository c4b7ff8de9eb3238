#include "core/server_address.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>

#include <arpa/inet.h>
#include <curl/curl.h>

namespace kestrum {

namespace {

struct ParsedURL {
    std::string scheme;
    std::string host;
};

std::optional<ParsedURL> parse(std::string_view text) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    if (!url) return std::nullopt;
    const std::string copy(text);
    if (curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    ParsedURL parsed;
    for (auto [part, target] : {std::pair{CURLUPART_SCHEME, &parsed.scheme}, std::pair{CURLUPART_HOST, &parsed.host}}) {
        char* raw = nullptr;
        if (curl_url_get(url.get(), part, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
        *target = raw;
        curl_free(raw);
    }
    std::transform(parsed.scheme.begin(), parsed.scheme.end(), parsed.scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (parsed.host.empty()) return std::nullopt;
    return parsed;
}

}  // namespace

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
    const auto parsed = parse(url);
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
    const auto parsed = parse(url);
    return parsed && (parsed->scheme == "https" || parsed->scheme == "http");
}

}  // namespace kestrum
