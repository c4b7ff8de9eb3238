/*
 * Checks, joins and normalises web addresses, with parseURL deciding what counts as one.
 * checkServerAddress reports a refusal by throwing, first for an address that is not http or https
 * and then for an insecure one, while isTransferURL and normalizedServerURL answer with a value.
 */
#include "core/server_address.h"

#include "base/text.h"
#include "platform/http/url_parts.h"

namespace kestrum {

void checkServerAddress(std::string_view url) {
    const auto parsed = parseURL(url);
    if (!parsed || (parsed->scheme != "https" && parsed->scheme != "http")) {
        throw ServerAddressError(ServerAddressErrorCode::invalid, "Enter a valid server address.");
    }
    if (!isSecureWebAddress(*parsed)) {
        throw ServerAddressError(ServerAddressErrorCode::insecure,
                                 "The server address must start with https://. Plain http:// is only allowed for "
                                 "a service on this computer, so that no password or key crosses the network "
                                 "unencrypted.");
    }
}

bool isTransferURL(std::string_view url) {
    const auto parsed = parseURL(url);
    return parsed && (parsed->scheme == "https" || parsed->scheme == "http");
}

std::string servicePageURL(std::string_view server, std::string_view path) {
    while (server.ends_with('/')) server.remove_suffix(1);
    while (path.starts_with('/')) path.remove_prefix(1);
    return std::string(server) + "/" + std::string(path);
}

std::optional<std::string> normalizedServerURL(std::string_view text) {
    auto trimmed = trimmedOrNil(text);
    if (!trimmed) return std::nullopt;
    std::string candidate = *trimmed;
    if (candidate.find("://") == std::string::npos) candidate = "https://" + candidate;
    auto parts = parseURL(candidate);
    if (!parts) return std::nullopt;
    return parts->origin;
}

}  // namespace kestrum
