/*
 * Opens an address by starting a separate program: the opener given to the constructor, else
 * xdg-open as found through PATH. Workspace::openURL checks the address before it calls launch().
 * A missing xdg-open or a system error at the start becomes a WorkspaceError with cannotOpen.
 */
#include "platform/xdg_workspace.h"

#include <cstdlib>
#include <system_error>

#include "platform/detached_process.h"
#include "platform/program_search.h"

namespace kestrum {

namespace {

const char* const cannotOpen = "Couldn't open the web browser: ";

}  // namespace

XdgWorkspace::XdgWorkspace(std::optional<std::filesystem::path> opener) : opener_(std::move(opener)) {}

void XdgWorkspace::launch(const std::string& url) {
    std::filesystem::path program;
    if (opener_) {
        program = *opener_;
    } else {
        // Read at each launch, not once; getenv gives null when PATH is unset, which is searched
        // as empty text.
        const char* path = std::getenv("PATH");
        const auto folder = findProgramFolder("xdg-open", path ? path : "");
        if (!folder) {
            throw WorkspaceError(WorkspaceErrorCode::cannotOpen,
                                 std::string(cannotOpen) + "xdg-open was not found (install xdg-utils).");
        }
        program = *folder / "xdg-open";
    }
    try {
        DetachedProcess::start(program, {url});
    } catch (const std::system_error& error) {
        throw WorkspaceError(WorkspaceErrorCode::cannotOpen, cannotOpen + error.code().message() + ".");
    }
}

}  // namespace kestrum
