#pragma once

#include <string>

#include "base/cancelled_error.h"
#include "base/typed_error.h"

namespace kestrum {

// Why a transfer ended without an HTTP answer: a transport failure. The caller's
// own stop is no failure: it ends the transfer with transferCancelled().
enum class HttpErrorCode {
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
};

// What a transfer, or a wait between its attempts, throws when its stop token ends
// it: "The transfer was cancelled."
CancelledError transferCancelled();

}  // namespace kestrum
