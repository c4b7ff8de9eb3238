#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/typed_error.h"

namespace kestrum {

enum class ServerAddressErrorCode { invalid, insecure };

class ServerAddressError : public TypedError<ServerAddressErrorCode> {
public:
    using TypedError::TypedError;
};

// The service's address may be https, or http only for this computer, so that no
// password or token crosses the network in clear text. Throws ServerAddressError.
void checkServerAddress(std::string_view url);

// Addresses the service hands out for transfers (presigned and part URLs) must be
// http or https with a host; nothing else is opened.
bool isTransferURL(std::string_view url);

// An address below the service's: `path` appended to the server address as path
// components ("https://host" and "forgot-password" give "https://host/forgot-password").
std::string servicePageURL(std::string_view server, std::string_view path);

// A server address as typed, reduced to scheme, host and port ("https://" put in
// front when no scheme is given); none when it has no host or does not parse.
std::optional<std::string> normalizedServerURL(std::string_view text);

}  // namespace kestrum
