#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/files/read_only_file.h"

namespace kestrum {

// A stretch of an open file sent as a body, streamed from disk.
struct FileRange {
    std::shared_ptr<const ReadOnlyFile> file;
    std::int64_t offset = 0;
    std::int64_t length = 0;
};

// No body, bytes in memory, or a file range.
using HttpBody = std::variant<std::monostate, std::string, FileRange>;

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

bool headerNamesEqual(std::string_view a, std::string_view b);

// True when the text can stand in a header value: no CR, LF or other control
// character, so it cannot end the header or start another one.
bool isSafeHeaderValue(std::string_view value);

// One request, as a value. The time-out is an inactivity limit: the transfer fails
// when no byte has moved for that long, however long the whole transfer takes.
class HttpRequest {
public:
    HttpRequest() = default;
    HttpRequest(std::string url, std::string method) : url_(std::move(url)), method_(std::move(method)) {}

    const std::string& url() const { return url_; }
    const std::string& method() const { return method_; }
    const HttpHeaders& headers() const { return headers_; }
    const HttpBody& body() const { return body_; }
    std::chrono::seconds inactivityTimeout() const { return timeout_; }

    void setURL(std::string url) { url_ = std::move(url); }
    void setMethod(std::string method) { method_ = std::move(method); }
    // Replaces a header of the same name (any letter case). Throws HttpError
    // (invalidRequest) for a name or value that could inject another header.
    void setHeader(std::string_view name, std::string_view value);
    std::optional<std::string> header(std::string_view name) const;
    void setBody(HttpBody body) { body_ = std::move(body); }
    void setInactivityTimeout(std::chrono::seconds timeout) { timeout_ = timeout; }
    // A followed redirect sends the body again, to wherever it points. A request
    // with a body therefore follows no redirect (the caller sees the 3xx), unless it
    // allows it: a PUT of a file to a presigned storage URL, whose body is only the
    // file, may. No request follows a redirect from https to http.
    bool bodyFollowsRedirects() const { return bodyFollowsRedirects_; }
    void setBodyFollowsRedirects(bool follows) { bodyFollowsRedirects_ = follows; }

    std::int64_t bodyLength() const;

private:
    std::string url_;
    std::string method_ = "GET";
    HttpHeaders headers_;
    HttpBody body_;
    std::chrono::seconds timeout_{60};
    bool bodyFollowsRedirects_ = false;
};

}  // namespace kestrum
