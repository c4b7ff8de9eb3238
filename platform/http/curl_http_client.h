#pragma once

#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "platform/http/http_client.h"

namespace kestrum {

// HttpClient over libcurl. Each transfer runs on the calling thread on a pooled
// (multi, easy) handle pair; a pair keeps its connections when it goes back to the
// pool, and the next request to the same origin takes a pair that holds one, so
// connections are reused across requests and threads. (libcurl does not support
// sharing one connection cache between concurrent threads, hence the pool.) DNS
// answers and TLS sessions are shared by all pairs. TLS peer and host checks stay on.
class CurlHttpClient final : public HttpClient {
public:
    CurlHttpClient();
    ~CurlHttpClient() override;
    CurlHttpClient(const CurlHttpClient&) = delete;
    CurlHttpClient& operator=(const CurlHttpClient&) = delete;

    HttpResponse send(const HttpRequest& request, std::stop_token stop = {},
                      const UploadProgress& progress = {}) const override;

    // The process's shared client, made on first use and never destroyed before exit.
    static std::shared_ptr<HttpClient> shared();

    struct Handles;
    struct Share;

private:
    std::unique_ptr<Handles> take(const std::string& origin) const;
    void giveBack(std::unique_ptr<Handles> handles) const;

    std::unique_ptr<Share> share_;
    mutable std::mutex mutex_;
    mutable std::list<std::unique_ptr<Handles>> idle_;  // most recently used first
};

}  // namespace kestrum
