/*
 * Works out what identifies a shared item's original: a file on disk, or a photo or video
 * described by name, date and pixel size. Places are compared as path text, without touching the
 * disk, and the folder nearest above a path decides whether it is temporary or kept. original()
 * applies that test before it captures the file, while photosMatch() does not use it and reads the
 * metadata of the item's own file instead.
 */
#include "queue/identity_capture.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/files/file_types.h"
#include "platform/photos/capture_info.h"
#include "platform/photos/folder_photo_library.h"
#include "platform/system/app_paths.h"

namespace kestrum::IdentityCapture {

namespace {

// How deep `folder` lies when `path` is below it, by whole components of the
// normalized text; 0 when it is not.
std::size_t depthBelow(const std::filesystem::path& path, const std::filesystem::path& folder) {
    std::string prefix = folder.lexically_normal().string();
    if (prefix.empty()) return 0;
    if (!prefix.ends_with('/')) prefix += '/';
    // The length of the matching prefix serves as depth: folders above the same path are prefixes
    // of one another, so the longer is the nearer. The closing slash keeps "/tmp" from matching
    // "/tmpfiles/a", and a folder is not below itself.
    return path.string().starts_with(prefix) ? prefix.size() : 0;
}

bool isBelow(const std::filesystem::path& path, const std::filesystem::path& folder) {
    return depthBelow(path, folder) > 0;
}

std::size_t nearest(const std::filesystem::path& path, const std::vector<std::filesystem::path>& folders) {
    std::size_t depth = 0;
    for (const auto& folder : folders) depth = std::max(depth, depthBelow(path, folder));
    return depth;
}

}  // namespace

bool TemporaryPlaces::hold(const std::filesystem::path& path) const {
    const std::size_t inTemporary = nearest(path, temporary);
    // For "/home/ann/.cache/x.jpg", a temporary "/home/ann/.cache" scores 17 against 10 for a kept
    // "/home/ann", so the file is temporary. On a tie the kept folder wins.
    return inTemporary > 0 && inTemporary > nearest(path, kept);
}

TemporaryPlaces temporaryPlaces() {
    TemporaryPlaces places{{"/tmp", "/var/tmp", "/dev/shm"}, {}};
    auto& temporary = places.temporary;
    // A relative TMPDIR is passed over, since its text could never be the start of an absolute
    // path.
    if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && tmp[0] == '/') temporary.emplace_back(tmp);
    for (const auto& folder : AppPaths::runtimeFolders()) temporary.push_back(folder);
    if (const auto cache = AppPaths::cacheHome()) temporary.push_back(*cache);
    if (const auto container = AppPaths::container()) temporary.push_back(*container);
    if (const auto home = AppPaths::home()) {
        temporary.push_back(*home / ".var/app");
        temporary.push_back(*home / "snap");
        places.kept.push_back(*home);
    }
    return places;
}

std::optional<OriginalFile> original(const UploadItem& item, const TemporaryPlaces& places) {
    if (!item.sourceURL || !item.sourceURL->is_absolute()) return std::nullopt;
    // Normalizing comes before hold(), which compares text: "/tmp/../home/ann/a.jpg" would
    // otherwise seem to lie in /tmp.
    const std::filesystem::path path = item.sourceURL->lexically_normal();
    if (places.hold(path)) return std::nullopt;
    // A link is not the original: the Trash step would find a link in its place.
    return OriginalFile::capture(path);
}

std::optional<PhotosMatch> photosMatch(const UploadItem& item, const std::vector<std::filesystem::path>& library) {
    const FileKind kind = kindForExtension(item.fileExtension());
    if (kind == FileKind::other) return std::nullopt;
    PhotosMatch match;
    const auto dot = item.name.rfind('.');
    // "IMG_1.HEIC" gives "IMG_1" and "a.b.jpg" gives "a.b"; a name whose only dot comes first,
    // such as ".jpg", stays whole rather than becoming empty.
    match.baseName = dot == std::string::npos || dot == 0 ? item.name : item.name.substr(0, dot);
    match.isVideo = kind == FileKind::movie;
    if (item.fileURL.is_absolute()) {
        const std::filesystem::path file = item.fileURL.lexically_normal();
        for (const auto& folder : library) {
            if (isBelow(file, folder)) {
                match.libraryAssetID = file.string();
                break;
            }
        }
    }
    const CaptureInfo info = match.isVideo ? CaptureInfo::ofVideo(item.fileURL) : CaptureInfo::ofPhoto(item.fileURL);
    match.date = info.date;
    // Exactness is claimed only together with a date, whatever the flag in `info` says.
    match.dateIsExact = info.date && info.dateIsExact;
    if (info.pixelWidth > 0) match.pixelWidth = info.pixelWidth;
    if (info.pixelHeight > 0) match.pixelHeight = info.pixelHeight;
    return match;
}

std::optional<PhotosMatch> photosMatch(const UploadItem& item) {
    return photosMatch(item, FolderPhotoLibrary::userFolders());
}

}  // namespace kestrum::IdentityCapture
