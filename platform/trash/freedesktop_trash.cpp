/*
 * Chooses which Trash folder a file goes to. A rename into the home Trash comes first, then one
 * into the Trash at the top of the file's own mount, and a copy into the home Trash is the last
 * resort. Device numbers rule out renames that cannot work; an EXDEV failure moves on to the next
 * choice, while other move errors go to the caller.
 */
#include "platform/trash/freedesktop_trash.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/files/pinned_file.h"
#include "platform/system/app_paths.h"
#include "platform/trash/trash_error.h"
#include "platform/trash/trash_folder.h"

namespace kestrum {

namespace {

// The device alone is not enough: one file system mounted at two places has the same device but
// two mounts, and a rename between them fails with EXDEV.
struct MountIdentity {
    std::uint64_t device = 0;
    std::uint64_t mount = 0;  // 0 when the kernel does not say
    bool operator==(const MountIdentity&) const = default;
};

std::optional<MountIdentity> mountOf(const std::filesystem::path& folder) {
    struct statx info {};
    if (::statx(AT_FDCWD, folder.c_str(), 0, STATX_BASIC_STATS | STATX_MNT_ID, &info) != 0) return std::nullopt;
    return MountIdentity{makedev(info.stx_dev_major, info.stx_dev_minor),
                         (info.stx_mask & STATX_MNT_ID) != 0 ? info.stx_mnt_id : 0};
}

// Matches the error that moveIn makes from a rename refused with EXDEV; nothing has been moved
// then, so another way may be tried.
bool isAnotherFileSystem(const TrashError& error) {
    return error.code() == TrashErrorCode::cannotMove && error.osError() == EXDEV;
}

}  // namespace

std::optional<std::filesystem::path> FreedesktopTrash::homeTrashPath() {
    auto data = AppPaths::dataHome();
    if (!data) return std::nullopt;
    return *data / "Trash";
}

FreedesktopTrash FreedesktopTrash::forUser() {
    auto path = homeTrashPath();
    if (!path) throw TrashError::noTrash("Trash", ENOENT);
    return FreedesktopTrash(std::move(*path));
}

void FreedesktopTrash::eraseTrashedItem(const std::filesystem::path& item) noexcept {
    const auto files = item.parent_path();
    // Only a path shaped like "T/files/a.jpg" passes; its record is then "T/info/a.jpg.trashinfo".
    if (item.filename().empty() || files.filename() != "files") return;
    std::error_code ignored;
    // The item first: a .trashinfo without its item is what a file manager skips.
    std::filesystem::remove(item, ignored);
    std::filesystem::remove(files.parent_path() / "info" / (item.filename().string() + ".trashinfo"), ignored);
}

std::filesystem::path FreedesktopTrash::mountTop(const std::filesystem::path& folder) {
    auto top = folder;
    const auto identity = mountOf(top);
    if (!identity) return top;
    // Climbs while the parent is on the same mount: from "/media/usb/photos" to "/media/usb" when
    // "/media" belongs to another one. It ends at "/" at the latest, and a parent that cannot be
    // examined also ends it.
    while (top.has_relative_path()) {
        const auto parent = top.parent_path();
        if (mountOf(parent) != identity) break;
        top = parent;
    }
    return top;
}

std::filesystem::path FreedesktopTrash::moveToTrash(const PinnedFile& file) const {
    const auto now = std::chrono::system_clock::now();
    std::optional<TrashFolder> home;
    int homeError = 0;
    try {
        home.emplace(TrashFolder::home(homeTrash_));
    } catch (const TrashError& error) {
        // Kept for later, since the file's own volume may still have a usable Trash.
        homeError = error.osError();
    }
    if (home && home->device() == file.device()) {
        try {
            return home->moveIn(file, now);
        } catch (const TrashError& error) {
            // The same disk, but another mount of it: try that mount's Trash.
            if (!isAnotherFileSystem(error)) throw;
        }
    }

    std::error_code ignored;
    // The link for the open folder gives its real path, which mountTop needs to climb by parents.
    // If it cannot be read, the volume's Trash is passed over.
    const auto folder = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(file.folder()), ignored);
    if (!folder.empty()) {
        if (auto volume = TrashFolder::onVolume(mountTop(folder), ::getuid()); volume && volume->device() == file.device()) {
            try {
                return volume->moveIn(file, now);
            } catch (const TrashError& error) {
                if (!isAnotherFileSystem(error)) throw;
            }
        }
    }

    if (!home) throw TrashError::noTrash(file.path(), homeError);
    return copyIntoHome(*home, file, now);
}

std::filesystem::path FreedesktopTrash::copyIntoHome(const TrashFolder& home, const PinnedFile& file,
                                                     TimePoint now) const {
    return home.copyIn(file, now, freeSpace_ ? freeSpace_(home) : home.freeBytes());
}

std::filesystem::path FreedesktopTrash::moveIntoHomeTrash(const PinnedFile& file) const {
    const auto now = std::chrono::system_clock::now();
    // No fallback exists here, so a home Trash that cannot be opened throws straight to the
    // caller.
    const auto home = TrashFolder::home(homeTrash_);
    try {
        return home.moveIn(file, now);
    } catch (const TrashError& error) {
        if (!isAnotherFileSystem(error)) throw;
    }
    return copyIntoHome(home, file, now);
}

}  // namespace kestrum
