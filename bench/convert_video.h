#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "core/conversion_settings.h"
#include "core/upload_item.h"

namespace kestrum::bench {

// What `kestrum-bench convert` prints for one file.
struct BenchOutcome {
    std::optional<std::filesystem::path> output;  // none: the original would be uploaded
    int width = 0;                                // of the output, 0 when unknown
    int height = 0;
    std::string note;  // an error's text, or a remark
    bool failed = false;
};

// Converts one video with the real converter; `base` is the folder the output
// folder goes into.
BenchOutcome convertVideoForBench(const UploadItem& item, const VideoOptions& options, bool removeLocation,
                                  const std::filesystem::path& base, std::stop_token stop);

}  // namespace kestrum::bench
