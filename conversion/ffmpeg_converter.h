#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancelled_error.h"
#include "conversion/ffmpeg_error.h"
#include "conversion/ffmpeg_probe.h"
#include "conversion/video_container.h"
#include "conversion/video_plan.h"
#include "conversion/video_target.h"
#include "core/conversion_settings.h"
#include "core/upload_item.h"
#include "platform/system/child_process.h"

namespace kestrum {

// Video conversion through the ffmpeg and ffprobe programs: AV1 and VP9 targets,
// WebM and Matroska sources. Stateless; several conversions may run at once.
//
// Every operation that runs a program takes a stop token: cancelling ends the
// child (SIGTERM, SIGKILL after a grace period) and throws CancelledError. Input
// files reach the programs as "file:" paths with only the file protocol allowed,
// and only regular files are handed over.
class FFmpegConverter {
public:
    using RunResult = ChildProcessResult;
    using Probe = FFmpegProbe;
    using LineHandler = ChildProcess::LineHandler;
    // A fraction 0...1; called on the thread that reads ffmpeg's output.
    using ProgressHandler = std::function<void(double)>;

    FFmpegConverter() = delete;

    // The folder that holds "ffmpeg" and "ffprobe": "KESTRUM_FFMPEG_DIR" (read once
    // per process; an absolute folder), else this executable's folder when it holds
    // an executable "ffmpeg", else the first absolute PATH folder that does.
    static std::optional<std::filesystem::path> executableDirectory();

    // Runs a program to its end, whatever its status. Throws std::system_error when
    // it cannot be started and CancelledError when stopped. A child that writes
    // nothing for `idleTimeout` is ended (the result says timedOut).
    static RunResult run(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                         const LineHandler& onLine, std::stop_token stop,
                         std::optional<std::chrono::milliseconds> idleTimeout = std::nullopt);

    // None when ffprobe fails, its report does not parse, the file has no usable
    // video stream or is not a regular file. Throws FFmpegError::missing without
    // the programs.
    static std::optional<Probe> probe(const std::filesystem::path& file, std::stop_token stop);

    // What the item becomes in `format` (VideoPlan::targetFor).
    static VideoTarget target(const UploadItem& item, const Probe& probe, VideoFormat format);

    // Carries out the video plan of the probed file with ffmpeg: the converted
    // file as a new item in a new "converted-<UUID>" folder below `base`, or none
    // when the original is to be uploaded unchanged. Throws
    // FFmpegError, the folder's filesystem error, std::system_error (launch) and
    // CancelledError; the output folder is removed again on any failure.
    static std::optional<UploadItem> convert(const UploadItem& item, const VideoOptions& options, bool removeLocation,
                                             const std::filesystem::path& base, const ProgressHandler& progress,
                                             std::stop_token stop);

    // One line of ffmpeg's "-progress" output: out_time_us / out_time_ms (both in
    // microseconds) over `duration` seconds, 0 ... 0.99.
    static void parseProgress(std::string_view line, double duration, const ProgressHandler& progress);
};

}  // namespace kestrum
