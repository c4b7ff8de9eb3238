#include "platform/desktop/workspace.h"

#include <system_error>

#include "platform/http/url_parts.h"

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

void Workspace::openFolder(const std::filesystem::path& folder) {
    std::error_code error;
    // An absolute path starts with "/", so it can never pass for an option either.
    if (!folder.is_absolute() || !std::filesystem::is_directory(folder, error)) {
        throw WorkspaceError(WorkspaceErrorCode::refusedAddress, "The folder " + folder.string() + " doesn't exist.");
    }
    launch(folder.lexically_normal().string());
}

}  // namespace kestrum
