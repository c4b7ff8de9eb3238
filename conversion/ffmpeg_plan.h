#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "conversion/ffmpeg_probe.h"
#include "conversion/video_target.h"
#include "core/conversion_settings.h"
#include "core/upload_item.h"

namespace kestrum {

// The decision for one video and ffmpeg's argument list for it: a remux copies
// the video stream into another container (or drops location data); a
// transcode re-encodes it.
struct FFmpegPlan {
    enum class Road { remux, transcode };

    Road road = Road::transcode;
    VideoTarget target;
    std::string outputName;  // one safe file-name component with the container's extension
    FFmpegProbe probe;
    VideoOptions options;
    bool removeLocation = false;

    // None when the original is to be uploaded as it is.
    static std::optional<FFmpegPlan> make(const UploadItem& item, const FFmpegProbe& probe,
                                          const VideoOptions& options, bool removeLocation);

    // The target short side (never above the source's) and the output frame size.
    std::int64_t targetShortSide() const;
    std::int64_t videoBitrate() const;
    // Throws FFmpegError::failed for a transcode whose source frame size is unknown.
    std::pair<std::int64_t, std::int64_t> frameSize() const;

    std::vector<std::string> arguments(const std::filesystem::path& input, const std::filesystem::path& output) const;

    bool operator==(const FFmpegPlan&) const = default;
};

// How an input file is named to ffmpeg and ffprobe: a "file:" URL that may open
// nothing but local files, read only by the demuxers of video files. A crafted
// file (a playlist) can then neither reach the network nor pull in other files.
std::vector<std::string> ffmpegInputArguments(const std::filesystem::path& input);

// The container from the item's extension, the codec from the format or the probe.
VideoTarget videoTarget(const UploadItem& item, const FFmpegProbe& probe, VideoFormat format);

}  // namespace kestrum
