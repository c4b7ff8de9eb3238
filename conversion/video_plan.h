#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "conversion/video_source.h"
#include "conversion/video_target.h"
#include "conversion/video_writer.h"
#include "core/conversion_settings.h"
#include "core/upload_item.h"
#include "platform/media/media_transcode.h"

namespace kestrum {

// The one decision for a video, carried out by both roads: in process with the
// media libraries (VideoConverter) and through the ffmpeg program
// (FFmpegConverter). Each road reads its source into a VideoSource, then writes
// what the plan says with its own calls.
//
// Carrying out a remux or transcode (carryOut): a new output folder, the road's
// writer, the written file read back and checked against the plan, then the new
// item. A failure or a stop at any step removes the folder again.
struct VideoPlan {
    enum class Road { keep, remux, transcode };
    using Progress = std::function<void(double)>;

    Road road = Road::keep;
    VideoTarget target;
    std::string outputName;  // one safe file-name component with the container's extension
    bool removeLocation = false;
    // Never above the source's; none when the source's size is unknown and the
    // options keep the size.
    std::optional<int> targetShortSide;
    // The coded size the written video must have: the source's for a remux, the
    // upright scaled frame (even sides) for a transcode; none when unknown.
    std::optional<FrameSize> writtenSize;
    std::int64_t videoBitrate = 0;  // bits per second, within what encoders take
    std::int64_t audioBitrate = 0;  // bits per second, for re-encoded audio
    bool keepHDR = false;           // HLG or PQ kept: HEVC and AV1 targets
    bool toneMap = false;           // an HDR source written as SDR
    int keyFrameInterval = 60;      // frames: two seconds of video

    // Original format and level without location removal: the original is
    // uploaded and nothing is opened.
    static bool nothingAsked(const VideoOptions& options, bool removeLocation);
    // The container from the source's (by its extension), the codec from the
    // format, or for the original format from the source.
    static VideoTarget targetFor(VideoContainer sourceContainer, std::optional<VideoCodec> sourceCodec,
                                 VideoFormat format);
    static VideoPlan make(const UploadItem& item, const VideoOptions& options, bool removeLocation,
                          const VideoSource& source);

    // None when the written file is what the plan asked for; otherwise what is wrong.
    std::optional<std::string> problemWith(const std::optional<WrittenVideo>& written) const;

    // Remux or transcode into a new "converted-<UUID>" folder below `base`; the
    // new item, after `progress` has been told 1.0. Throws what the writer throws,
    // the road's failure for an unknown frame size or a wrong result, the folder's
    // error, and CancelledError when stopped.
    UploadItem carryOut(const std::filesystem::path& base, const VideoWriter& writer, const Progress& progress,
                        std::stop_token stop) const;

    bool operator==(const VideoPlan&) const = default;
};

}  // namespace kestrum
