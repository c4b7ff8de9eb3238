#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "conversion/media_converter.h"
#include "core/conversion_settings.h"
#include "core/upload_item.h"

namespace kestrum {

// The conversion step of one file in the per-file pipeline: whether the file needs
// one, and what came of it in the terms the pipeline reports.
class ConversionStep {
public:
    enum class Kind { photo, video };

    // By the file type of the item's extension: a photo or a video needs the step
    // when location removal is on or its options are not the original ones; any
    // other file never does, location removal or not. None: upload it as it is.
    static std::optional<Kind> needed(const UploadItem& item, const ConversionSettings& settings);

    struct Outcome {
        std::optional<UploadItem> converted;  // the file to upload instead; none: the original
        bool failed = false;                  // the conversion threw
        bool cancelled = false;               // ... because it was asked to stop
        std::optional<std::string> note;      // for the user, when it failed otherwise
        std::optional<std::string> failure;   // the failure's own description, then
    };

    // Runs the conversion of that kind and never throws. A failure that is no
    // cancellation becomes the note, and the original is uploaded. The pipeline ends
    // the file silently when the outcome is cancelled, or when it failed while the
    // file's own task was cancelled (a photo's conversion runs with a token of its
    // own, not the file's).
    static Outcome run(const MediaConverter& converter, Kind kind, const UploadItem& item,
                       const ConversionSettings& settings, const std::filesystem::path& workDirectory,
                       const MediaConverter::Progress& progress, std::stop_token stop);

    // "<name> couldn't be converted (<description>), so the original was uploaded."
    static std::string note(std::string_view itemName, std::string_view description);

    ConversionStep() = delete;
};

}  // namespace kestrum
