#pragma once

#include <filesystem>
#include <functional>

namespace kestrum {

class PinnedFile;

// The three ways a file can reach the user's Trash, tried in this order. Each acts
// only on the pinned file, and only while it is unchanged since it was opened;
// each throws TrashError when it cannot.
struct TrashRoutes {
    // Our own freedesktop.org Trash: the home Trash, or the Trash of the file's own
    // volume; returns where the file is now.
    std::function<std::filesystem::path(const PinnedFile&)> ownTrash;
    // The desktop's own Trash program (gio trash), stopped after 30 seconds.
    std::function<void(const PinnedFile&)> desktopTrash;
    // A plain move into the home Trash's "files" with its .trashinfo (a copy, then
    // the removal, from another file system); returns where the file is now.
    std::function<std::filesystem::path(const PinnedFile&)> homeTrashFolder;

    // The current user's Trash. Without a home folder the routes of our own refuse
    // with TrashError noTrash; without gio the desktop's refuses.
    static TrashRoutes forUser();
};

}  // namespace kestrum
