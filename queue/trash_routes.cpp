/*
 * Settles, once per forUser() call, which routes work and which only throw TrashError. Each of the
 * three members is set on either branch, so none is left as an empty std::function.
 */
#include "queue/trash_routes.h"

#include <cerrno>

#include "platform/files/pinned_file.h"
#include "platform/trash/desktop_trash.h"
#include "platform/trash/freedesktop_trash.h"
#include "platform/trash/trash_error.h"

namespace kestrum {

TrashRoutes TrashRoutes::forUser() {
    TrashRoutes routes;
    if (const auto home = FreedesktopTrash::homeTrashPath()) {
        const FreedesktopTrash trash(*home);
        // The lambda holds its own copy of the trash, because the local one is gone when forUser()
        // returns.
        routes.ownTrash = [trash](const PinnedFile& file) { return trash.moveToTrash(file); };
        routes.homeTrashFolder = [trash](const PinnedFile& file) { return trash.moveIntoHomeTrash(file); };
    } else {
        // The return type is spelled out because a body that only throws would be deduced as void,
        // which these two routes cannot hold.
        const auto noHome = [](const PinnedFile& file) -> std::filesystem::path {
            throw TrashError::noTrash(file.path(), ENOENT);
        };
        routes.ownTrash = noHome;
        routes.homeTrashFolder = noHome;
    }
    if (const auto desktop = DesktopTrash::find()) {
        routes.desktopTrash = [desktop = *desktop](const PinnedFile& file) { desktop.moveToTrash(file); };
    } else {
        routes.desktopTrash = [](const PinnedFile& file) {
            throw TrashError::desktopRefused(file.path(), "gio is not installed");
        };
    }
    return routes;
}

}  // namespace kestrum
