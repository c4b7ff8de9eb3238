#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/photos/library_asset.h"

namespace kestrum {

// The photos and videos below a few folders, with what their metadata says, kept
// in a cache file between runs. A refresh walks the folders (links are not
// followed) and reads the metadata only of files that are new or whose size or
// modification time changed since the cache was written; files that are gone
// leave the index. A cache file that cannot be read is rebuilt.
class PhotoLibraryIndex {
public:
    struct Refresh {
        int filesSeen = 0;     // photos and videos found
        int metadataRead = 0;  // of those, the ones whose metadata was read
        int removed = 0;       // entries of files no longer there
        bool saved = false;    // the cache file was written (false also when nothing changed)
        bool operator==(const Refresh&) const = default;
    };

    PhotoLibraryIndex(std::filesystem::path cacheFile, std::vector<std::filesystem::path> folders);

    // $XDG_CACHE_HOME/kestrum-uploader/photo-library.json; none without a home folder.
    static std::optional<std::filesystem::path> defaultCacheFile();

    Refresh refresh();

    std::optional<LibraryAsset> asset(const std::string& identifier) const;
    // Assets of one type whose creation date lies in [from, to], in path order.
    // Assets without a creation date are never among them.
    std::vector<LibraryAsset> assetsTaken(LibraryAsset::TimePoint from, LibraryAsset::TimePoint to,
                                          LibraryMediaType type) const;
    // Drops an asset (after it went to the Trash).
    void forget(const std::string& identifier);

    std::size_t size() const { return assets_.size(); }

private:
    void load();
    bool save() const;

    std::filesystem::path cacheFile_;
    std::vector<std::filesystem::path> folders_;
    std::map<std::string, LibraryAsset> assets_;
    bool loaded_ = false;
};

}  // namespace kestrum
