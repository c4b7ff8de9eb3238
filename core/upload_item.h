#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/system/uuid.h"

namespace kestrum {

// One file on its way to the service.
struct UploadItem {
    Uuid id;
    std::filesystem::path fileURL;  // where the bytes to upload are now
    std::string name;               // shown and uploaded under this name
    std::int64_t size = 0;
    std::optional<std::filesystem::path> sourceURL;  // the user's original, when shared from a file

    // A new item for the file at `path` as it is now: its size measured (symbolic
    // links followed), its name the path's last component unless one is given, as
    // UTF-8 text (bytes that are not UTF-8 as U+FFFD).
    // Throws FileError "Couldn't open ..." at once for a file that cannot be
    // examined or read: missing, a dangling link, a folder, a named pipe, a device.
    static UploadItem forFile(const std::filesystem::path& path, std::optional<std::string> name = std::nullopt);

    // From `name`, not from `fileURL`: lower case, "bin" when there is none.
    std::string fileExtension() const;
    std::string mimeType() const;

    bool operator==(const UploadItem&) const = default;
};

}  // namespace kestrum
