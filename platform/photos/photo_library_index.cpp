/*
 * Keeps a map from file path to photo or video metadata, and stores it as JSON between runs. The
 * first refresh() loads the cache. Each refresh then walks the folders into a second map, copying
 * entries that still match the file and reading metadata for the rest, and puts that map in place
 * of the old one. The cache is written only when metadata was read or an entry disappeared. The
 * lookups read just the map in memory, so they find nothing before the first refresh. Nothing here
 * locks, so refresh() and forget() must not overlap other calls on the same object.
 */
#include "platform/photos/photo_library_index.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "platform/files/file_descriptor.h"
#include "platform/files/file_types.h"
#include "platform/photos/capture_info.h"
#include "platform/system/app_paths.h"

namespace kestrum {

namespace {

using TimePoint = LibraryAsset::TimePoint;
using nlohmann::json;

// Written into the cache and compared in load(), which ignores a file with another number. Raise
// it when the meaning of a stored field changes, so old entries are read anew.
constexpr int kFormat = 1;

// Modification times are stored this finely because refresh() compares them for equality; in
// milliseconds, a reloaded entry would rarely match its file.
std::int64_t nanoseconds(TimePoint time) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}
// Both the cached time and the one from lstat() pass through here, so they are rounded alike and
// stay comparable even where the system clock's tick is coarser.
TimePoint fromNanoseconds(std::int64_t value) {
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::nanoseconds(value)));
}
std::int64_t milliseconds(TimePoint time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}
TimePoint fromMilliseconds(std::int64_t value) {
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::milliseconds(value)));
}

json toJson(const LibraryAsset& asset) {
    json entry{{"path", asset.identifier},
               {"type", asset.mediaType == LibraryMediaType::video ? "video" : "image"},
               {"exact", asset.creationDateIsExact},
               {"width", asset.pixelWidth},
               {"height", asset.pixelHeight},
               {"size", asset.size},
               {"modified", nanoseconds(asset.modified)}};
    // Without a date the key is left out, and fromJson() reads a missing key as no date.
    if (asset.creationDate) entry["date"] = milliseconds(*asset.creationDate);
    return entry;
}

// A missing key or a value of the wrong type throws inside and becomes nullopt, so one bad entry
// costs only itself: its file counts as new in the next refresh.
std::optional<LibraryAsset> fromJson(const json& entry) {
    try {
        LibraryAsset asset;
        asset.identifier = entry.at("path").get<std::string>();
        asset.mediaType = entry.at("type").get<std::string>() == "video" ? LibraryMediaType::video
                                                                         : LibraryMediaType::image;
        if (entry.contains("date")) asset.creationDate = fromMilliseconds(entry.at("date").get<std::int64_t>());
        asset.creationDateIsExact = entry.at("exact").get<bool>();
        asset.pixelWidth = entry.at("width").get<int>();
        asset.pixelHeight = entry.at("height").get<int>();
        asset.size = entry.at("size").get<std::int64_t>();
        asset.modified = fromNanoseconds(entry.at("modified").get<std::int64_t>());
        // Not stored, since it follows from the path.
        asset.originalFileName = std::filesystem::path(asset.identifier).filename().string();
        return asset;
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

std::optional<LibraryMediaType> mediaTypeOf(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    if (extension.empty()) return std::nullopt;
    // The extension comes with its dot, which is cut off: "a.jpg" gives ".jpg" and then "jpg".
    switch (kindForExtension(std::string_view(extension).substr(1))) {
        case FileKind::image: return LibraryMediaType::image;
        case FileKind::movie: return LibraryMediaType::video;
        case FileKind::other: return std::nullopt;
    }
    return std::nullopt;
}

// `info` has to be taken before the metadata is read. If the file changes in between, the entry
// holds the older time and the next refresh reads the file again.
LibraryAsset readAsset(const std::string& path, LibraryMediaType type, const struct stat& info) {
    const auto capture = type == LibraryMediaType::video ? CaptureInfo::ofVideo(path) : CaptureInfo::ofPhoto(path);
    LibraryAsset asset;
    asset.identifier = path;
    asset.mediaType = type;
    asset.creationDate = capture.date;
    asset.creationDateIsExact = capture.dateIsExact;
    asset.pixelWidth = capture.pixelWidth;
    asset.pixelHeight = capture.pixelHeight;
    asset.originalFileName = std::filesystem::path(path).filename().string();
    asset.size = info.st_size;
    asset.modified = fromNanoseconds(std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec);
    return asset;
}

}  // namespace

PhotoLibraryIndex::PhotoLibraryIndex(std::filesystem::path cacheFile, std::vector<std::filesystem::path> folders)
    : cacheFile_(std::move(cacheFile)) {
    // The paths found by the walk start with the folder as written here, and they are the map's
    // keys. Normalizing turns "/a/./b" into "/a/b", so two spellings of a folder give the same
    // keys.
    for (auto& folder : folders) folders_.push_back(folder.lexically_normal());
}

std::optional<std::filesystem::path> PhotoLibraryIndex::defaultCacheFile() {
    const auto cache = AppPaths::cacheHome();
    if (!cache) return std::nullopt;
    return *cache / "kestrum-uploader" / "photo-library.json";
}

void PhotoLibraryIndex::load() {
    // Set before the file is tried, so a missing or damaged cache is not tried again; the index
    // then starts empty.
    loaded_ = true;
    std::ifstream in(cacheFile_, std::ios::binary);
    if (!in) return;
    // With exceptions turned off, malformed text gives a discarded value, which is not an object
    // and so ends in the return below.
    const json document = json::parse(in, nullptr, false);
    if (!document.is_object() || document.value("format", 0) != kFormat || !document.contains("assets") ||
        !document["assets"].is_array()) {
        return;
    }
    for (const auto& entry : document["assets"]) {
        if (auto asset = fromJson(entry)) assets_[asset->identifier] = std::move(*asset);
    }
}

// True only once the new file has taken the cache's name. On failure the previous cache file stays
// as it was.
bool PhotoLibraryIndex::save() const {
    json list = json::array();
    for (const auto& [path, asset] : assets_) {
        // JSON holds text: a path that is not UTF-8 is not kept, and read again next time.
        if (isValidUTF8(path)) list.push_back(toJson(asset));
    }
    const std::string bytes = json{{"format", kFormat}, {"assets", std::move(list)}}.dump();

    const auto folder = cacheFile_.parent_path();
    // Failures here are not reported on their own: without the folder, mkstemp() fails and save()
    // returns false.
    std::error_code ignored;
    std::filesystem::create_directories(folder.parent_path(), ignored);
    ::mkdir(folder.c_str(), 0700);
    // Written beside it and renamed over it, so a reader never sees half a file.
    std::string temp = (folder / (cacheFile_.filename().string() + ".XXXXXX")).string();
    // mkstemp() replaces the X's inside `temp`, so afterwards it holds the real name for the
    // rename and the unlink.
    FileDescriptor out(::mkstemp(temp.data()));
    if (!out.isOpen()) return false;
    // Synced before the rename; otherwise a crash could leave the final name on a file whose
    // contents never reached the disk.
    const bool written = writeAll(out.get(), bytes) && ::fsync(out.get()) == 0;
    out.reset();
    if (!written || ::rename(temp.c_str(), cacheFile_.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

PhotoLibraryIndex::Refresh PhotoLibraryIndex::refresh() {
    if (!loaded_) load();
    Refresh refresh;
    std::map<std::string, LibraryAsset> current;
    for (const auto& folder : folders_) {
        std::error_code error;
        // With an error code, a folder that does not exist throws nothing: its loop runs zero
        // times, and entries below it leave the index.
        std::filesystem::recursive_directory_iterator walk(
            folder, std::filesystem::directory_options::skip_permission_denied, error);
        for (; !error && walk != std::filesystem::recursive_directory_iterator(); walk.increment(error)) {
            const std::string path = walk->path().string();
            const auto type = mediaTypeOf(walk->path());
            // The second test matters when folders overlap: with "/a" and "/a/b" configured, a
            // file in "/a/b" is met twice but counted once.
            if (!type || current.contains(path)) continue;
            struct stat info {};
            // lstat() describes a link itself, so links fail the regular-file test, as does a
            // directory named like "trip.jpg".
            if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
            ++refresh.filesSeen;
            const auto known = assets_.find(path);
            const auto modified =
                fromNanoseconds(std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec);
            if (known != assets_.end() && known->second.size == info.st_size && known->second.modified == modified &&
                known->second.mediaType == *type) {
                current.emplace(path, known->second);
                continue;
            }
            current.emplace(path, readAsset(path, *type, info));
            ++refresh.metadataRead;
        }
    }
    // Has to run before the move below, while `assets_` still holds the previous state.
    for (const auto& [path, asset] : assets_) {
        if (!current.contains(path)) ++refresh.removed;
    }
    assets_ = std::move(current);
    if (refresh.metadataRead > 0 || refresh.removed > 0) refresh.saved = save();
    return refresh;
}

std::optional<LibraryAsset> PhotoLibraryIndex::asset(const std::string& identifier) const {
    const auto found = assets_.find(identifier);
    if (found == assets_.end()) return std::nullopt;
    return found->second;
}

std::vector<LibraryAsset> PhotoLibraryIndex::assetsTaken(LibraryAsset::TimePoint from, LibraryAsset::TimePoint to,
                                                         LibraryMediaType type) const {
    std::vector<LibraryAsset> found;
    for (const auto& [path, asset] : assets_) {
        // Both ends are inclusive, and a `from` later than `to` matches nothing.
        if (asset.mediaType == type && asset.creationDate && *asset.creationDate >= from && *asset.creationDate <= to) {
            found.push_back(asset);
        }
    }
    return found;
}

// Changes the map only. The entry stays in the cache file until a later save, and if the file is
// still in its folder, the next refresh adds it again.
void PhotoLibraryIndex::forget(const std::string& identifier) { assets_.erase(identifier); }

}  // namespace kestrum
