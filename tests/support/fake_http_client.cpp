/*
 * Stands in for the network: a send turns the request into a record with its body hashed, stores
 * it, reports progress and returns what the handler answers. Text bodies and file ranges go
 * through the same hash, so a test can compare content too long to keep. The mutex guards the
 * handler and the list of records, and is released before the handler runs.
 */
#include "support/fake_http_client.h"

#include <algorithm>

#include "platform/http/http_error.h"

namespace kestrum::testing {

// Passing an earlier result as `hash` continues it, so hashing "ab" and then "c" equals hashing
// "abc" at once.
std::uint64_t fnv1a(std::string_view bytes, std::uint64_t hash) {
    for (const char c : bytes) {
        // Without the cast, a byte from 0x80 up could be sign-extended and change the upper bits
        // too.
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (headerNamesEqual(key, name)) return value;
    }
    return std::nullopt;
}

std::string RecordedRequest::path() const {
    const auto scheme = url.find("://");
    const auto slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    return slash == std::string::npos ? "/" : url.substr(slash);
}

// With exceptions off, a body that is not JSON gives a discarded value instead of throwing.
nlohmann::json RecordedRequest::json() const { return nlohmann::json::parse(body, nullptr, false); }

void FakeHttpClient::setHandler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

HttpResponse FakeHttpClient::send(const HttpRequest& request, std::stop_token stop,
                                  const UploadProgress& progress) const {
    // A send cancelled before it starts leaves no record.
    if (stop.stop_requested()) throw transferCancelled();
    RecordedRequest recorded;
    recorded.method = request.method();
    recorded.url = request.url();
    recorded.headers = request.headers();
    recorded.timeout = request.inactivityTimeout();
    recorded.bodyFollowsRedirects = request.bodyFollowsRedirects();
    constexpr std::size_t kept = 1 << 20;
    if (const auto* bytes = std::get_if<std::string>(&request.body())) {
        recorded.bodyHash = fnv1a(*bytes);
        if (bytes->size() <= kept) recorded.body = *bytes;
    }
    if (const auto* range = std::get_if<FileRange>(&request.body())) {
        recorded.bodyFile = range->file->path();
        std::string block(kept, '\0');
        std::uint64_t hash = fnv1a({});
        for (std::int64_t done = 0; done < range->length;) {
            const auto want = static_cast<std::size_t>(std::min<std::int64_t>(kept, range->length - done));
            const auto got = range->file->readAt(block.data(), want, range->offset + done);
            // A short read means the file no longer holds the range; the throw comes before the
            // request is recorded.
            if (got != want) {
                throw FileError::changedWhileUploading(range->file->path(), range->file->size(),
                                                       range->file->currentSize());
            }
            hash = fnv1a(std::string_view(block.data(), got), hash);
            // A range this short fits in one block, so the loop runs once and assign keeps all of
            // it.
            if (range->length <= static_cast<std::int64_t>(kept)) recorded.body.assign(block.data(), got);
            done += static_cast<std::int64_t>(got);
        }
        recorded.bodyHash = hash;
    }
    recorded.bodyLength = request.bodyLength();
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(recorded);
        // Called from a copy outside the lock, so a handler may itself call requests() or
        // setHandler() without deadlock.
        handler = handler_;
    }
    if (progress && request.bodyLength() > 0) progress(request.bodyLength());
    if (!handler) return text(200, "");
    return handler(recorded, stop);
}

std::vector<RecordedRequest> FakeHttpClient::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<RecordedRequest> FakeHttpClient::requestsTo(std::string_view pathSuffix) const {
    std::vector<RecordedRequest> found;
    // requests() returns a copy, so moving elements out leaves the stored records intact.
    for (auto& request : requests()) {
        if (request.path().ends_with(pathSuffix)) found.push_back(std::move(request));
    }
    return found;
}

HttpResponse FakeHttpClient::reply(long status, const nlohmann::json& body) {
    return text(status, body.dump(), {{"Content-Type", "application/json"}});
}

HttpResponse FakeHttpClient::text(long status, std::string body, HttpHeaders headers) {
    HttpResponse response;
    response.status = status;
    response.body = std::move(body);
    response.headers = std::move(headers);
    return response;
}

}  // namespace kestrum::testing
