#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>

#include "platform/http/http_request.h"
#include "platform/http/http_response.h"

namespace kestrum {

// Called on the transfer's own thread with the body bytes the receiving end has
// taken so far (not those still waiting in this computer's socket), also while the
// socket drains; never less than before within one request, and the whole body
// once the answer has come.
using UploadProgress = std::function<void(std::int64_t)>;

// Sends requests. Safe to use from many threads at once; connections to one host
// are kept and reused across requests and threads. A stop request aborts the
// transfer at once and throws CancelledError (transferCancelled); a failure without
// an HTTP answer throws HttpError; any HTTP status is a response. A request is sent
// once per call (a followed redirect aside): only a GET or HEAD is sent again by the
// client itself when a reused connection dies before the answer; any other request
// then fails with connectionLost, since the server may have acted on it. Retries are
// the caller's.
class HttpClient {
public:
    virtual ~HttpClient() = default;
    virtual HttpResponse send(const HttpRequest& request, std::stop_token stop = {},
                              const UploadProgress& progress = {}) const = 0;
};

}  // namespace kestrum
