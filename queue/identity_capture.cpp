#include "queue/identity_capture.h"

#include <cstdlib>
#include <string>

#include "platform/app_paths.h"
#include "platform/capture_info.h"
#include "platform/file_types.h"
#include "platform/folder_photo_library.h"

namespace kestrum::IdentityCapture {

namespace {

// A plain test on the normalized text, by whole components.
bool isBelow(const std::filesystem::path& path, const std::filesystem::path& folder) {
    std::string prefix = folder.lexically_normal().string();
    if (prefix.empty()) return false;
    if (!prefix.ends_with('/')) prefix += '/';
    return path.string().starts_with(prefix);
}

}  // namespace

std::vector<std::filesystem::path> temporaryPlaces() {
    std::vector<std::filesystem::path> places{"/tmp", "/var/tmp", "/dev/shm"};
    if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && tmp[0] == '/') places.emplace_back(tmp);
    for (const auto& folder : AppPaths::runtimeFolders()) places.push_back(folder);
    if (const auto cache = AppPaths::cacheHome()) places.push_back(*cache);
    if (const auto container = AppPaths::container()) places.push_back(*container);
    if (const auto home = AppPaths::home()) {
        places.push_back(*home / ".var/app");
        places.push_back(*home / "snap");
    }
    return places;
}

std::optional<OriginalFile> original(const UploadItem& item, const std::vector<std::filesystem::path>& temporary) {
    if (!item.sourceURL || !item.sourceURL->is_absolute()) return std::nullopt;
    const std::filesystem::path path = item.sourceURL->lexically_normal();
    for (const auto& place : temporary) {
        if (isBelow(path, place)) return std::nullopt;
    }
    // A link is not the original: the Trash step would find a link in its place.
    return OriginalFile::capture(path);
}

std::optional<PhotosMatch> photosMatch(const UploadItem& item, const std::vector<std::filesystem::path>& library) {
    const FileKind kind = kindForExtension(item.fileExtension());
    if (kind == FileKind::other) return std::nullopt;
    PhotosMatch match;
    const auto dot = item.name.rfind('.');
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
    match.dateIsExact = info.date && info.dateIsExact;
    if (info.pixelWidth > 0) match.pixelWidth = info.pixelWidth;
    if (info.pixelHeight > 0) match.pixelHeight = info.pixelHeight;
    return match;
}

std::optional<PhotosMatch> photosMatch(const UploadItem& item) {
    return photosMatch(item, FolderPhotoLibrary::userFolders());
}

}  // namespace kestrum::IdentityCapture
