/*
 * Trims typed text and reduces a server address to its origin. normalizedServerURL() trims first,
 * lets libcurl's URL parser split the address, clears the parts that are not wanted and has curl
 * write the rest back. The deleters free what curl allocates on each return path.
 */
#include "core/text.h"

#include <cstdint>
#include <memory>

#include <curl/curl.h>

namespace kestrum {

namespace {

// A fixed ASCII set, unlike std::isspace, which depends on the locale and must not be given a
// negative char.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
    void operator()(char* text) const { curl_free(text); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

}  // namespace

std::optional<std::string> trimmedOrNil(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isBlank(text[begin])) ++begin;
    while (end > begin && isBlank(text[end - 1])) --end;
    if (begin == end) return std::nullopt;
    return std::string(text.substr(begin, end - begin));
}

std::optional<std::string> normalizedServerURL(std::string_view text) {
    auto trimmed = trimmedOrNil(text);
    if (!trimmed) return std::nullopt;
    std::string candidate = *trimmed;
    if (candidate.find("://") == std::string::npos) candidate = "https://" + candidate;

    UrlHandle url(curl_url());
    if (!url) return std::nullopt;
    // The flag accepts schemes curl itself cannot transfer, so a result alone does not prove http
    // or https.
    if (curl_url_set(url.get(), CURLUPART_URL, candidate.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    char* raw = nullptr;
    if (curl_url_get(url.get(), CURLUPART_HOST, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
    CurlText host(raw);
    if (host.get()[0] == '\0') return std::nullopt;

    curl_url_set(url.get(), CURLUPART_PATH, nullptr, 0);
    curl_url_set(url.get(), CURLUPART_QUERY, nullptr, 0);
    curl_url_set(url.get(), CURLUPART_FRAGMENT, nullptr, 0);
    curl_url_set(url.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(url.get(), CURLUPART_PASSWORD, nullptr, 0);
    curl_url_set(url.get(), CURLUPART_OPTIONS, nullptr, 0);

    // host still owns the old pointer, so raw starts afresh and the null check tests only this
    // call.
    raw = nullptr;
    if (curl_url_get(url.get(), CURLUPART_URL, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
    CurlText full(raw);
    std::string result(full.get());
    // curl writes an empty path as "/"; the address is scheme, host and port alone.
    if (!result.empty() && result.back() == '/') result.pop_back();
    return result;
}

}  // namespace kestrum
