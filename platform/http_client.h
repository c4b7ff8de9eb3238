#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>

#include "platform/http_request.h"
#include "platform/http_response.h"

namespace kestrum {

// Called on the transfer's own thread with the body bytes sent so far.
using UploadProgress = std::function<void(std::int64_t)>;

// Sends requests. Safe to use from many threads at once; connections to one host
// are kept and reused across requests and threads. A stop request aborts the
// transfer at once and throws CancelledError (transferCancelled); a failure without
// an HTTP answer throws HttpError; any HTTP status is a response.
class HttpClient {
public:
    virtual ~HttpClient() = default;
    virtual HttpResponse send(const HttpRequest& request, std::stop_token stop = {},
                              const UploadProgress& progress = {}) const = 0;
};

}  // namespace kestrum
