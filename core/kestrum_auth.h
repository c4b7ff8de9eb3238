#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/typed_error.h"
#include "platform/http/http_client.h"

namespace kestrum {

enum class AuthErrorCode { noToken, twoFactorUnsupported };

class AuthError : public TypedError<AuthErrorCode> {
public:
    using TypedError::TypedError;
    static AuthError noToken();
    static AuthError twoFactorUnsupported();
};

// The account a sign-in reply names.
struct SignedInAccount {
    std::string token;  // trimmed
    std::string email;
    std::optional<std::string> name;

    bool operator==(const SignedInAccount&) const = default;
};

// Signing in with e-mail and password: the unauthenticated calls, the readers of
// their replies, the token's name, and the revocation at sign-out. No state.
struct KestrumAuth {
    // POSTs a sign-in call below "api/v1" without credential. A 401 is a wrong
    // password (KestrumError validation), any other failure the service client's
    // error; a reply that is not a JSON object reads as an empty one.
    static nlohmann::json post(std::string_view path, const std::string& baseURL, const HttpClient& session,
                               const nlohmann::json& body, std::stop_token stop = {});

    static bool requiresTwoFactor(const nlohmann::json& reply);
    // Throws AuthError noToken when the reply holds no token.
    static SignedInAccount account(const nlohmann::json& reply, const std::string& email);
    // Depth-first: "access_token" and "plainTextToken" down to depth 4, a long
    // "token" text only at depths 0 and 1, then "user", "data" and "token" objects.
    static std::optional<std::string> findToken(const nlohmann::json& value, int depth = 0);

    // "Kestrum Uploader – " and the computer's name, at most 100 characters.
    static std::string tokenName();
    static std::string tokenName(std::string_view computerName);

    // Deletes a token on the service when its text before "|" is a number; every
    // failure is ignored.
    static void revoke(const std::string& token, const std::string& baseURL, std::shared_ptr<HttpClient> session,
                       std::stop_token stop = {});
    // revoke() as the settings store's sign-out calls it: (server address, token, stop).
    static std::function<void(const std::string&, const std::string&, std::stop_token)> revoker(
        std::shared_ptr<HttpClient> session);
};

}  // namespace kestrum
