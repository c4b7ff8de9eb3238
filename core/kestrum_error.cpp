/*
 * Builds the errors for failing answers, each with a code, a text for users, a status and, where
 * there is one, the service's own message. A given message becomes part of the text; without one a
 * ready-made sentence is used.
 */
#include "core/kestrum_error.h"

namespace kestrum {

KestrumError KestrumError::validation(std::string message) {
    // Copied first because the message is needed twice and the original is moved away below.
    std::string text = message;
    // The status is 422 even when KestrumAuth::post() raises this for a 401.
    return {KestrumErrorCode::validation, std::move(text), 422, std::move(message)};
}

KestrumError KestrumError::forbidden(std::optional<std::string> message) {
    std::string text = message ? *message
                               : "Kestrum refused the request. Check that your plan includes API access and has "
                                 "free space.";
    return {KestrumErrorCode::forbidden, std::move(text), 403, std::move(message)};
}

KestrumError KestrumError::server(long status, std::optional<std::string> message) {
    // "Disk full" with 500 reads "Disk full (HTTP 500)"; without a message it is "Kestrum returned
    // HTTP 500."
    std::string text = message ? *message + " (HTTP " + std::to_string(status) + ")"
                               : "Kestrum returned HTTP " + std::to_string(status) + ".";
    return {KestrumErrorCode::server, std::move(text), status, std::move(message)};
}

KestrumError KestrumError::storage(long status, std::optional<std::string> message) {
    std::string text = "Storage upload failed (HTTP " + std::to_string(status) + ")";
    text += message ? ": " + *message : ".";
    return {KestrumErrorCode::storage, std::move(text), status, std::move(message)};
}

KestrumError KestrumError::invalidResponse(std::string expected) {
    return {KestrumErrorCode::invalidResponse, "Unexpected response from Kestrum (" + expected + ").", 0,
            std::nullopt};
}

KestrumError KestrumError::unauthorized() {
    return {KestrumErrorCode::unauthorized,
            "Kestrum rejected the API key. Create a new one in Account settings \u2192 API keys.", 401, std::nullopt};
}

}  // namespace kestrum
