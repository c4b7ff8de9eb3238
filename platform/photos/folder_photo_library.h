#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "platform/photos/photo_library.h"
#include "platform/photos/photo_library_index.h"

namespace kestrum {

class DeletionConfirmation;
class PinnedFile;

// The library as the user's Pictures and Videos folders hold it: an asset is a
// photo or video file there, its identifier its path, its date the one its
// metadata gives. Access counts as granted while the folders can be read. The
// index is refreshed once, at the first lookup.
class FolderPhotoLibrary final : public PhotoLibrary {
public:
    // Moves one checked file to the Trash; throws TrashError.
    using TrashMover = std::function<void(const PinnedFile&)>;

    FolderPhotoLibrary(std::vector<std::filesystem::path> folders, std::filesystem::path cacheFile,
                       DeletionConfirmation& confirmation, TrashMover moveToTrash);

    // The XDG Pictures and Videos folders and the index in the cache folder; files
    // go to the Trash by `moveToTrash`, by default our own Trash. None without a
    // home folder.
    static std::unique_ptr<FolderPhotoLibrary> forUser(DeletionConfirmation& confirmation,
                                                       TrashMover moveToTrash = {});
    // The Pictures and Videos folders that are set (one when both are the same).
    static std::vector<std::filesystem::path> userFolders();

    const std::vector<std::filesystem::path>& folders() const { return folders_; }

    // Authorized when every folder that exists can be read, limited when only some
    // can, denied when none can; with no folder at all there is nothing to refuse.
    LibraryAuthorization authorizationStatus() const override;
    LibraryAuthorization requestAuthorization() override { return authorizationStatus(); }

    std::optional<LibraryAsset> asset(const std::string& identifier) override;
    std::vector<LibraryAsset> assetsTaken(LibraryAsset::TimePoint from, LibraryAsset::TimePoint to,
                                          LibraryMediaType type) override;
    LibraryDeletion deleteAssets(const std::vector<LibraryAsset>& assets) override;

    // Walks the folders now (lookups do it once by themselves).
    PhotoLibraryIndex::Refresh refresh();

private:
    void refreshOnce();

    std::vector<std::filesystem::path> folders_;
    PhotoLibraryIndex index_;
    DeletionConfirmation& confirmation_;
    TrashMover moveToTrash_;
    bool refreshed_ = false;
};

}  // namespace kestrum
