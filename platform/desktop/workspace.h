#pragma once

#include <filesystem>
#include <string>

#include "base/typed_error.h"

namespace kestrum {

enum class WorkspaceErrorCode { refusedAddress, cannotOpen };

class WorkspaceError : public TypedError<WorkspaceErrorCode> {
public:
    using TypedError::TypedError;
};

// Opens web pages in the user's default browser and folders in the file manager.
// Only https pages are opened, and http ones on this computer (the local service);
// only absolute paths of existing folders. Both are checked here, for every
// implementation, before anything is started.
class Workspace {
public:
    virtual ~Workspace() = default;

    // Returns once the page has been handed to the desktop. Throws WorkspaceError.
    void openURL(const std::string& url);
    // The same for a folder of this computer.
    void openFolder(const std::filesystem::path& folder);

private:
    // `target`: a checked URL, or a checked absolute path (which starts with "/").
    virtual void launch(const std::string& target) = 0;
};

}  // namespace kestrum
