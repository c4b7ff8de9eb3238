/*
 * Declares the exception for failing or unexpected answers, with a code to branch on. Its
 * constructor is private, so errors are made through the static functions, which keep code, text
 * and status in step.
 */
#pragma once

#include <optional>
#include <string>

#include "base/typed_error.h"

namespace kestrum {

enum class KestrumErrorCode { validation, forbidden, server, storage, invalidResponse, unauthorized };

// A failing answer of the service or its storage, with the text users see.
class KestrumError : public TypedError<KestrumErrorCode> {
public:
    static KestrumError validation(std::string message);
    static KestrumError forbidden(std::optional<std::string> message);
    static KestrumError server(long status, std::optional<std::string> message);
    static KestrumError storage(long status, std::optional<std::string> message);
    static KestrumError invalidResponse(std::string expected);
    static KestrumError unauthorized();

    long status() const { return status_; }  // 0 when the case carries none
    const std::optional<std::string>& message() const { return message_; }

private:
    KestrumError(KestrumErrorCode code, std::string description, long status, std::optional<std::string> message)
        : TypedError(code, std::move(description)), status_(status), message_(std::move(message)) {}

    // Is 0 for invalidResponse, even if the reply came with a 200.
    long status_;
    // The service's own words without the additions made for the displayed text; empty when none
    // were passed on.
    std::optional<std::string> message_;
};

}  // namespace kestrum
