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

// localhost, 127.0.0.0/8 or ::1.
bool isLoopbackHost(std::string_view host);

// The service's address may be https, or http only for this computer, so that no
// password or token crosses the network in clear text. Throws ServerAddressError.
void checkServerAddress(std::string_view url);

// Addresses the service hands out for transfers (presigned and part URLs) must be
// http or https with a host; nothing else is opened.
bool isTransferURL(std::string_view url);

// A server address as typed, reduced to scheme, host and port ("https://" put in
// front when no scheme is given); none when it has no host or does not parse.
std::optional<std::string> normalizedServerURL(std::string_view text);

}  // namespace kestrum
