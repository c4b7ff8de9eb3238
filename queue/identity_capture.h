#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "core/upload_item.h"
#include "queue/original_file.h"
#include "queue/photos_match.h"

namespace kestrum {

// What identifies a shared item's original, recorded when the item is handed to the
// queue with removal asked, so that the application can remove that original once
// the item is uploaded: the file on disk, or else a photo or video of the library.
namespace IdentityCapture {

// Where a shared file is a passing copy rather than something the user keeps. The
// nearest listed folder above a path decides, so a kept folder inside a temporary one
// (a home folder below /tmp, as guest sessions have) holds kept files, and a temporary
// one inside a kept one (the cache inside the home folder) passing copies.
struct TemporaryPlaces {
    std::vector<std::filesystem::path> temporary;
    std::vector<std::filesystem::path> kept;

    // Whether `path` (absolute, normal) lies in a temporary place.
    bool hold(const std::filesystem::path& path) const;
};

// The desktop's own: the temporary folders (/tmp, /var/tmp, /dev/shm, $TMPDIR), the
// runtime folders (with the document portal's), the cache folder, the programs' own
// container (the queue and the share's work folders), and the Flatpak and Snap areas
// of the home folder; the home folder itself is kept.
TemporaryPlaces temporaryPlaces();

// The original on disk of an item shared as a file: its absolute path (with "." and
// ".." resolved), size, modification time and identity (OriginalFile::capture). None
// without a source, in a temporary place, or when the source is not a regular file
// (a link, a folder, missing). Call it before the file is copied.
std::optional<OriginalFile> original(const UploadItem& item, const TemporaryPlaces& places);

// The library identity of a photo or video (by the name's extension; anything else
// gives none): its name without the last extension, its capture date and pixel size
// from its own metadata (no date when the file has none: a file's own times are not
// when it was taken), and, for a file inside one of the `library` folders, its path
// as the asset's identifier. Reads the file; call it away from the main thread.
std::optional<PhotosMatch> photosMatch(const UploadItem& item, const std::vector<std::filesystem::path>& library);
// The same over the user's Pictures and Videos folders.
std::optional<PhotosMatch> photosMatch(const UploadItem& item);

}  // namespace IdentityCapture

}  // namespace kestrum
