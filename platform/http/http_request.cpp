/*
 * Holds a request's headers and body, and refuses header text that could end its line. setHeader
 * checks name and value before it touches the list, then drops the old entry and appends the new
 * one, so a refused call changes nothing and header() has at most one match to find.
 */
#include "platform/http/http_request.h"

#include <algorithm>
#include <cctype>

#include "platform/http/http_error.h"

namespace kestrum {

namespace {

bool isTokenChar(char c) {
    // The cctype functions need a value in unsigned char range; a negative char would be undefined
    // behaviour.
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u)) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

bool headerNamesEqual(std::string_view a, std::string_view b) {
    // With both end iterators given, lengths must agree too: "Host" does not match "Hosts".
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

bool isSafeHeaderValue(std::string_view value) {
    // Tab is allowed inside a field value; every other control character (CR and
    // LF above all) could end the header.
    return std::none_of(value.begin(), value.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t') || u == 0x7f;
    });
}

void HttpRequest::setHeader(std::string_view name, std::string_view value) {
    if (name.empty() || !std::all_of(name.begin(), name.end(), isTokenChar) || !isSafeHeaderValue(value)) {
        throw HttpError(HttpErrorCode::invalidRequest, "A request header holds characters that are not allowed.");
    }
    // A replaced header moves to the end of the list.
    std::erase_if(headers_, [&](const auto& header) { return headerNamesEqual(header.first, name); });
    headers_.emplace_back(std::string(name), std::string(value));
}

std::optional<std::string> HttpRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers_) {
        if (headerNamesEqual(key, name)) return value;
    }
    return std::nullopt;
}

std::int64_t HttpRequest::bodyLength() const {
    if (const auto* bytes = std::get_if<std::string>(&body_)) return static_cast<std::int64_t>(bytes->size());
    // The stated length is taken as it is; the file is not asked.
    if (const auto* range = std::get_if<FileRange>(&body_)) return range->length;
    return 0;
}

}  // namespace kestrum
