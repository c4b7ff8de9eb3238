#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

#include "conversion/media_converter.h"
#include "core/conversion_limits.h"
#include "core/conversion_settings.h"
#include "core/progress_board.h"
#include "core/upload_item.h"
#include "core/uploader.h"

namespace kestrum {

// What the per-file pipeline needs for one job or share; the objects inside are
// shared by all its files.
struct UploadContext {
    // Sends one file's contents by the route its size and the backend call for.
    using Upload = std::function<void(const UploadItem& item, std::optional<std::int64_t> parentID,
                                      const Uploader::Progress& progress, std::stop_token stop)>;

    ConversionSettings conversion;
    Upload upload;
    std::optional<std::int64_t> parentID;  // none: the drive's root
    ConversionLimits limits;
    std::shared_ptr<ProgressBoard> board;
    std::filesystem::path workDirectory;  // converters' output folders go directly below it
    std::shared_ptr<const MediaConverter> converter;
    // Deletes the owner's staged copy of an uploaded item, after the owner recorded
    // the success; none when the owner stages nothing or deletes its copies itself.
    std::function<void(const UploadItem& item)> releaseStagedCopy;
    // Opens the owner's staged copy of an item for the whole of its attempt: the
    // item is read through the path returned (one that names the open file) while
    // the holder returned lives. Throws when it cannot (the file fails with the
    // error's text). None: the item's own path is read.
    using OpenedCopy = std::pair<std::filesystem::path, std::shared_ptr<const void>>;
    std::function<OpenedCopy(const UploadItem& item)> openStagedCopy;

    // An upload through `uploader`, by routeFor() of its backend and the item's size.
    static Upload through(Uploader uploader);
};

}  // namespace kestrum
