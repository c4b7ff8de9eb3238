#pragma once

#include <exception>
#include <string>

#include "base/typed_error.h"

namespace kestrum {

// Why a transfer ended without an HTTP answer. `cancelled` is the caller's own stop
// and is never retried; every other case is a transport failure.
enum class HttpErrorCode {
    cancelled,
    timedOut,
    cannotFindHost,
    cannotConnect,
    connectionLost,
    secureConnectionFailed,
    badURL,
    tooManyRedirects,
    invalidRequest,
    other,
};

class HttpError : public TypedError<HttpErrorCode> {
public:
    HttpError(HttpErrorCode code, std::string description) : TypedError(code, std::move(description)) {}

    static HttpError cancelled() { return {HttpErrorCode::cancelled, "The transfer was cancelled."}; }
    bool isCancelled() const { return code() == HttpErrorCode::cancelled; }
};

// True when the exception is a cancellation, from a transfer or a cancelled wait.
bool isCancellation(const std::exception_ptr& error);

}  // namespace kestrum
