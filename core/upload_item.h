#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/uuid.h"

namespace kestrum {

// One file on its way to the service.
struct UploadItem {
    Uuid id;
    std::filesystem::path fileURL;  // where the bytes to upload are now
    std::string name;               // shown and uploaded under this name
    std::int64_t size = 0;
    std::optional<std::filesystem::path> sourceURL;  // the user's original, when shared from a file

    // From `name`, not from `fileURL`: lower case, "bin" when there is none.
    std::string fileExtension() const;
    std::string mimeType() const;

    bool operator==(const UploadItem&) const = default;
};

}  // namespace kestrum
