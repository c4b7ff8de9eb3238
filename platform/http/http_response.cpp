/*
 * Looks up response headers by name in the order received; repeated names yield the first.
 */
#include "platform/http/http_response.h"

namespace kestrum {

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (headerNamesEqual(key, name)) return value;
    }
    return std::nullopt;
}

}  // namespace kestrum
