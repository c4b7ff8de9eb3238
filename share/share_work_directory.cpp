/*
 * Makes, locks and deletes one share's private folder and clears out folders left by earlier
 * shares. The constructor just picks a unique path, so create must run before the folder is used;
 * the lock it takes is what removeStale tests before deleting an old folder.
 */
#include "share/share_work_directory.h"

#include <system_error>

#include "platform/files/read_only_file.h"
#include "platform/system/app_paths.h"
#include "platform/system/uuid.h"

namespace kestrum {

namespace {

namespace fs = std::filesystem;

void createPrivateFolder(const fs::path& folder) {
    fs::create_directories(folder);
    // A folder that already exists keeps its old mode in create_directories, so the mode is set in
    // a step of its own.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
}

}  // namespace

fs::path ShareWorkDirectory::defaultRoot() {
    if (const auto container = AppPaths::container()) return *container / "Library/Caches/Shares";
    return fs::temp_directory_path();
}

ShareWorkDirectory::ShareWorkDirectory(fs::path root)
    : root_(std::move(root)), path_(root_ / (std::string(prefix) + Uuid::make().text())) {}

void ShareWorkDirectory::create() {
    // Other programs use the temporary directory too, so its mode must not change.
    if (root_ != fs::temp_directory_path()) createPrivateFolder(root_);
    createPrivateFolder(path_);
    lock_ = FileLock::acquire(path_ / lockName);
}

void ShareWorkDirectory::remove() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
    lock_.reset();
}

void ShareWorkDirectory::removeStale(const fs::path& root, const fs::path& current, fs::file_time_type now) {
    std::error_code error;
    fs::directory_iterator entries(root, error);
    if (error) return;
    const fs::path keep = current.lexically_normal();
    for (const fs::directory_entry& entry : entries) {
        if (!entry.path().filename().string().starts_with(prefix)) continue;
        if (entry.path().lexically_normal() == keep) continue;
        std::error_code timeError;
        const auto changed = fs::last_write_time(entry.path(), timeError);
        // A folder changed exactly 3600 s ago is kept, and one of 3601 s goes on to the lock test.
        if (!timeError && now - changed <= staleAge) continue;
        std::error_code ignored;
        // is_directory follows links, so a link to a folder needs the second test; fs::remove then
        // deletes the link, not its target.
        if (!entry.is_directory(ignored) || entry.is_symlink(ignored)) {
            fs::remove(entry.path(), ignored);
            continue;
        }
        // Lives to the end of this pass, so the lock is still held while the folder is deleted.
        std::optional<FileLock> lock;
        try {
            lock = FileLock::tryAcquire(entry.path() / lockName);
        } catch (const FileError&) {
            continue;  // the lock cannot be checked, so the folder may be in use
        }
        if (!lock) continue;  // a live share
        fs::remove_all(entry.path(), ignored);
    }
}

}  // namespace kestrum
