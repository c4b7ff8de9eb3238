#include "platform/workspace.h"

#include "platform/url_parts.h"

namespace kestrum {

void Workspace::openURL(const std::string& url) {
    const auto parts = parseURL(url);
    // A parsed URL starts with its scheme, so it can never pass for an option of
    // the program that opens it.
    if (!parts || !isSecureWebAddress(*parts)) {
        throw WorkspaceError(WorkspaceErrorCode::refusedAddress, "Only secure web pages (https) can be opened.");
    }
    launch(url);
}

}  // namespace kestrum
