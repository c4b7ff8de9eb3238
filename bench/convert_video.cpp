/*
 * Runs the video converter on one file and turns its three endings (a new file, nothing better
 * than the original, an exception) into a BenchOutcome, so the caller can fill its row without
 * knowing the converter.
 */
#include "bench/convert_video.h"

#include <exception>

#include "conversion/ffmpeg_converter.h"
#include "conversion/video_converter.h"

namespace kestrum::bench {

// Videos go through the video converter; it hands WebM, Matroska, AV1 and VP9 to ffmpeg.
BenchOutcome convertVideoForBench(const UploadItem& item, const VideoOptions& options, bool removeLocation,
                                  const std::filesystem::path& base, std::stop_token stop) {
    BenchOutcome outcome;
    try {
        const auto converted = VideoConverter::convert(item, options, removeLocation, base, nullptr, stop);
        if (!converted) {
            outcome.note = "kept: the original would be uploaded";
            return outcome;
        }
        outcome.output = converted->fileURL;
        // When the probe gives nothing, width and height stay 0 for unknown and the conversion
        // still counts as done.
        if (const auto probe = FFmpegConverter::probe(converted->fileURL, stop)) {
            outcome.width = static_cast<int>(probe->width);
            outcome.height = static_cast<int>(probe->height);
        }
    } catch (const std::exception& error) {
        outcome.failed = true;
        outcome.note = error.what();
    }
    return outcome;
}

}  // namespace kestrum::bench
