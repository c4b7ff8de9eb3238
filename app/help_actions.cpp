/*
 * Opens the Pictures folder through the workspace; the error_code overload makes a failed
 * directory test count as no folder, logged instead of thrown.
 */
#include "app/help_actions.h"

#include <system_error>

#include "core/diagnostics_log.h"
#include "platform/photos/user_dirs.h"

namespace kestrum {

void HelpActions::openPicturesFolder() {
    const auto pictures = UserDirs::folder("PICTURES");
    std::error_code error;
    if (!pictures || !std::filesystem::is_directory(*pictures, error)) {
        log("help: there is no Pictures folder to open");
        return;
    }
    workspace_.openFolder(*pictures);
}

}  // namespace kestrum
