#pragma once

#include <string>

#include "base/typed_error.h"

namespace kestrum {

enum class WorkspaceErrorCode { refusedAddress, cannotOpen };

class WorkspaceError : public TypedError<WorkspaceErrorCode> {
public:
    using TypedError::TypedError;
};

// Opens web pages in the user's default browser. Only https pages are opened, and
// http ones on this computer (the local service); the address is checked here, for
// every implementation, before anything is started.
class Workspace {
public:
    virtual ~Workspace() = default;

    // Returns once the page has been handed to the desktop. Throws WorkspaceError.
    void openURL(const std::string& url);

private:
    virtual void launch(const std::string& url) = 0;
};

}  // namespace kestrum
