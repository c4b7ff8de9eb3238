/*
 * Reads a URL with libcurl's parser and judges whether it is https or plain http to this computer.
 * parseURL takes scheme and host first, then strips the parsed URL and reads the rest as the
 * origin. isSecureWebAddress compares with lower-case text, so it relies on parseURL having
 * lowered the scheme.
 */
#include "platform/http/url_parts.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include <arpa/inet.h>
#include <curl/curl.h>

namespace kestrum {

namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::optional<std::string> part(CURLU* url, CURLUPart which) {
    char* raw = nullptr;
    if (curl_url_get(url, which, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
    std::string value(raw);
    // libcurl allocated the string, so it is freed here once copied.
    curl_free(raw);
    return value;
}

}  // namespace

std::optional<UrlParts> parseURL(std::string_view text) {
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url) return std::nullopt;
    // A string_view need not end in a null character, which curl_url_set requires.
    const std::string copy(text);
    if (curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    auto scheme = part(url.get(), CURLUPART_SCHEME);
    auto host = part(url.get(), CURLUPART_HOST);
    if (!scheme || !host || host->empty()) return std::nullopt;
    std::transform(scheme->begin(), scheme->end(), scheme->begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });

    for (CURLUPart drop : {CURLUPART_PATH, CURLUPART_QUERY, CURLUPART_FRAGMENT, CURLUPART_USER,
                           CURLUPART_PASSWORD, CURLUPART_OPTIONS}) {
        // Setting a part to null clears it. Scheme, host and a port named in the text remain.
        curl_url_set(url.get(), drop, nullptr, 0);
    }
    auto origin = part(url.get(), CURLUPART_URL);
    if (!origin) return std::nullopt;
    // curl writes an empty path as "/".
    if (!origin->empty() && origin->back() == '/') origin->pop_back();
    return UrlParts{std::move(*scheme), std::move(*host), std::move(*origin)};
}

bool isLoopbackHost(std::string_view host) {
    std::string name(host);
    // libcurl keeps the brackets round an IPv6 host, but inet_pton wants the bare address.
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

bool isSecureWebAddress(const UrlParts& url) {
    return url.scheme == "https" || (url.scheme == "http" && isLoopbackHost(url.host));
}

}  // namespace kestrum
