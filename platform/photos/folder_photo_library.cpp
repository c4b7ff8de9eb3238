/*
 * Answers photo and video lookups from an index over a set of folders, and moves chosen files to
 * the Trash. A lookup first makes sure that the index has been refreshed, then asks it. Deletion
 * gets the user's consent once for the whole list and then works file by file, keeping the index
 * in step with what was moved. Folder access is tested anew at each call rather than remembered.
 */
#include "platform/photos/folder_photo_library.h"

#include <algorithm>

#include <unistd.h>

#include "platform/files/pinned_file.h"
#include "platform/photos/deletion_confirmation.h"
#include "platform/photos/user_dirs.h"
#include "platform/trash/freedesktop_trash.h"

namespace kestrum {

// The index is built from the member `folders_`, not the moved-from parameter, so `folders_` must
// stay declared before `index_`. The confirmation is held by reference and must outlive the
// library.
FolderPhotoLibrary::FolderPhotoLibrary(std::vector<std::filesystem::path> folders, std::filesystem::path cacheFile,
                                       DeletionConfirmation& confirmation, TrashMover moveToTrash)
    : folders_(std::move(folders)),
      index_(std::move(cacheFile), folders_),
      confirmation_(confirmation),
      moveToTrash_(std::move(moveToTrash)) {}

std::vector<std::filesystem::path> FolderPhotoLibrary::userFolders() {
    std::vector<std::filesystem::path> folders;
    for (const char* name : {"PICTURES", "VIDEOS"}) {
        auto folder = UserDirs::folder(name);
        if (folder && std::find(folders.begin(), folders.end(), *folder) == folders.end()) {
            folders.push_back(std::move(*folder));
        }
    }
    return folders;
}

std::unique_ptr<FolderPhotoLibrary> FolderPhotoLibrary::forUser(DeletionConfirmation& confirmation,
                                                                TrashMover moveToTrash) {
    const auto cacheFile = PhotoLibraryIndex::defaultCacheFile();
    const auto trash = FreedesktopTrash::homeTrashPath();
    // The Trash path is required even when the caller brings a mover of its own.
    if (!cacheFile || !trash) return nullptr;
    if (!moveToTrash) {
        moveToTrash = [trash = FreedesktopTrash(*trash)](const PinnedFile& file) { trash.moveToTrash(file); };
    }
    return std::make_unique<FolderPhotoLibrary>(userFolders(), *cacheFile, confirmation, std::move(moveToTrash));
}

LibraryAuthorization FolderPhotoLibrary::authorizationStatus() const {
    int existing = 0;
    int readable = 0;
    for (const auto& folder : folders_) {
        std::error_code error;
        if (!std::filesystem::is_directory(folder, error)) continue;
        ++existing;
        // Listing a folder takes the read right, reaching the files in it the execute right.
        if (::access(folder.c_str(), R_OK | X_OK) == 0) ++readable;
    }
    // Two folders with one readable give limited; no existing folder gives 0 == 0 and so
    // authorized.
    if (readable == existing) return LibraryAuthorization::authorized;
    return readable > 0 ? LibraryAuthorization::limited : LibraryAuthorization::denied;
}

PhotoLibraryIndex::Refresh FolderPhotoLibrary::refresh() {
    // An explicit refresh sets the flag as well, so the next lookup does not walk the folders
    // again.
    refreshed_ = true;
    return index_.refresh();
}

void FolderPhotoLibrary::refreshOnce() {
    if (!refreshed_) refresh();
}

std::optional<LibraryAsset> FolderPhotoLibrary::asset(const std::string& identifier) {
    refreshOnce();
    return index_.asset(identifier);
}

std::vector<LibraryAsset> FolderPhotoLibrary::assetsTaken(LibraryAsset::TimePoint from, LibraryAsset::TimePoint to,
                                                          LibraryMediaType type) {
    refreshOnce();
    return index_.assetsTaken(from, to, type);
}

LibraryDeletion FolderPhotoLibrary::deleteAssets(const std::vector<LibraryAsset>& assets) {
    LibraryDeletion deletion;
    if (assets.empty()) return deletion;
    // A refusal throws before the first file is touched.
    if (!confirmation_.confirmDeletion(assets)) {
        throw PhotoLibraryError(PhotoLibraryErrorCode::userDeclined, "The user declined to remove the items.");
    }
    for (const auto& asset : assets) {
        try {
            const auto file = PinnedFile::open(asset.identifier);
            // Only the file that was found: one changed since may be another picture.
            if (file.size() != asset.size || file.modified() != asset.modified) {
                throw TrashError::changed(asset.identifier);
            }
            // The mover gets the same pinned file whose size and time were just compared. The
            // index entry goes only after the move: a TrashError skips both lines below, so the
            // asset stays indexed and is listed as failed while the loop goes on.
            moveToTrash_(file);
            index_.forget(asset.identifier);
            deletion.removed.push_back(asset.identifier);
        } catch (const TrashError& error) {
            deletion.failed.emplace_back(asset.identifier, error);
        }
    }
    return deletion;
}

}  // namespace kestrum
