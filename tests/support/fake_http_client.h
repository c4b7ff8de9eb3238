#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/http/http_client.h"

namespace kestrum::testing {

// A request as the fake received it, body read in full.
struct RecordedRequest {
    std::string method;
    std::string url;
    HttpHeaders headers;
    std::string body;  // kept only up to 1 MiB
    std::int64_t bodyLength = 0;
    std::uint64_t bodyHash = 0;  // fnv1a(body), for bodies of any length
    std::chrono::seconds timeout{0};
    bool bodyFollowsRedirects = false;
    std::optional<std::filesystem::path> bodyFile;  // where a file body was read from

    std::optional<std::string> header(std::string_view name) const;
    std::string path() const;  // the URL without scheme, host and port
    nlohmann::json json() const;
};

std::uint64_t fnv1a(std::string_view bytes, std::uint64_t hash = 14695981039346656037ull);

// An HttpClient that answers from a handler, records every request, and reports
// the whole body as sent before the handler runs.
class FakeHttpClient final : public HttpClient {
public:
    using Handler = std::function<HttpResponse(const RecordedRequest&, std::stop_token)>;

    explicit FakeHttpClient(Handler handler = {}) : handler_(std::move(handler)) {}
    void setHandler(Handler handler);

    HttpResponse send(const HttpRequest& request, std::stop_token stop = {},
                      const UploadProgress& progress = {}) const override;

    std::vector<RecordedRequest> requests() const;
    // Requests whose path ends with the suffix.
    std::vector<RecordedRequest> requestsTo(std::string_view pathSuffix) const;

    static HttpResponse reply(long status, const nlohmann::json& body);
    static HttpResponse text(long status, std::string body, HttpHeaders headers = {});

private:
    mutable std::mutex mutex_;
    Handler handler_;
    mutable std::vector<RecordedRequest> requests_;
};

}  // namespace kestrum::testing
