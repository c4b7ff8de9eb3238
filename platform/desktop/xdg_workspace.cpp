/*
 * Starts an opener program detached, with the target that Workspace has already checked as its
 * single argument. An opener that can't be found, or a start that fails with a system_error,
 * reaches the caller as a WorkspaceError with code cannotOpen.
 */
#include "platform/desktop/xdg_workspace.h"

#include <cstdlib>
#include <system_error>

#include "platform/desktop/detached_process.h"
#include "platform/system/program_search.h"

namespace kestrum {

namespace {

// A folder goes to the file manager, anything else to the browser.
std::string cannotOpen(const std::string& target) {
    return target.starts_with('/') ? "Couldn't open the file manager: " : "Couldn't open the web browser: ";
}

}  // namespace

XdgWorkspace::XdgWorkspace(std::optional<std::filesystem::path> opener) : opener_(std::move(opener)) {}

void XdgWorkspace::launch(const std::string& target) {
    std::filesystem::path program;
    if (opener_) {
        program = *opener_;
    } else {
        // getenv() gives null when PATH is unset; the search then gets an empty string instead.
        const char* path = std::getenv("PATH");
        const auto folder = findProgramFolder("xdg-open", path ? path : "");
        if (!folder) {
            throw WorkspaceError(WorkspaceErrorCode::cannotOpen,
                                 cannotOpen(target) + "xdg-open was not found (install xdg-utils).");
        }
        program = *folder / "xdg-open";
    }
    try {
        DetachedProcess::start(program, {target});
    } catch (const std::system_error& error) {
        throw WorkspaceError(WorkspaceErrorCode::cannotOpen, cannotOpen(target) + error.code().message() + ".");
    }
}

}  // namespace kestrum
