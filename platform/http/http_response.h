#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/http/http_request.h"

namespace kestrum {

// The answer of the last hop of a request (after redirects).
struct HttpResponse {
    long status = 0;
    HttpHeaders headers;  // in the order received
    std::string body;

    // The first header of that name, compared without regard to letter case.
    std::optional<std::string> header(std::string_view name) const;
};

}  // namespace kestrum
