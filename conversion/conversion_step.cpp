/*
 * Decides whether a file must be converted before its upload, and carries the conversion out. The
 * kind that needed() returns is what run() takes to choose between the converter's photo and video
 * methods. What the converter throws is sorted into a cancellation or a failure with a note for
 * the user. No state is kept between calls.
 */
#include "conversion/conversion_step.h"

#include <exception>

#include "base/cancelled_error.h"
#include "conversion/image_converter.h"
#include "platform/files/file_types.h"

namespace kestrum {

std::optional<ConversionStep::Kind> ConversionStep::needed(const UploadItem& item,
                                                           const ConversionSettings& settings) {
    switch (kindForExtension(item.fileExtension())) {
        case FileKind::image:
            if (settings.removeLocation || !settings.image.isOriginal()) return Kind::photo;
            return std::nullopt;
        case FileKind::movie:
            if (settings.removeLocation || !settings.video.isOriginal()) return Kind::video;
            return std::nullopt;
        case FileKind::other:
            return std::nullopt;
    }
    return std::nullopt;
}

ConversionStep::Outcome ConversionStep::run(const MediaConverter& converter, Kind kind, const UploadItem& item,
                                            const ConversionSettings& settings,
                                            const std::filesystem::path& workDirectory,
                                            const MediaConverter::Progress& progress, std::stop_token stop) {
    Outcome outcome;
    try {
        outcome.converted =
            kind == Kind::photo
                ? converter.convertPhoto(item, settings.image, settings.removeLocation, workDirectory, stop)
                : converter.convertVideo(item, settings.video, settings.removeLocation, workDirectory, progress,
                                         stop);
        // An empty converted is no failure here: failed stays false, and the original is uploaded
        // without a note.
        return outcome;
    } catch (const CancelledError&) {
        // Caught by type, so this counts as cancelled even if the token passed in shows no stop.
        outcome.cancelled = true;
    } catch (const std::exception& error) {
        // A stop also ends conversions in other ways (a child process killed mid-write).
        outcome.cancelled = stop.stop_requested();
        if (!outcome.cancelled) {
            outcome.failure = error.what();
            outcome.note = note(item.name, error.what());
        }
    }
    // Reached only through the handlers, so a cancelled outcome is marked failed as well.
    outcome.failed = true;
    return outcome;
}

std::string ConversionStep::note(std::string_view itemName, std::string_view description) {
    return std::string(itemName) + " couldn't be converted (" + std::string(description) +
           "), so the original was uploaded.";
}

}  // namespace kestrum
