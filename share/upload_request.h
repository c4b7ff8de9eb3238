#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/conversion_settings.h"
#include "core/kestrum_client.h"

namespace kestrum {

// What Upload fixes when it is pressed: the destination and the options as the
// sheet showed them then. Nothing that happens later (a folder listing that
// lands, a change in the sheet) redirects an upload that has started.
struct UploadRequest {
    std::optional<std::int64_t> folderID;      // none: "My Files", the drive's top level
    std::string folderName = "My Files";       // the chosen folder's own name (not its display path)
    std::string folderPath;                    // its display path; empty for "My Files" or an unlisted folder
    std::optional<std::string> newFolderName;  // trimmed; only when a new folder inside it is asked for
    ConversionSettings conversion;
    bool removeAfterUpload = false;
    KestrumClient client;

    // The new folder's name when one is asked for, else the chosen folder's name.
    std::string destinationName() const { return newFolderName.value_or(folderName); }
};

}  // namespace kestrum
