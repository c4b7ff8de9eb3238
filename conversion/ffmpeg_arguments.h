#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "conversion/ffmpeg_probe.h"
#include "conversion/video_plan.h"

namespace kestrum {

// ffmpeg's argument list for carrying out a plan's remux or transcode of the
// probed file into `output`. A transcode needs the plan's written size.
std::vector<std::string> ffmpegArguments(const VideoPlan& plan, const FFmpegProbe& probe,
                                         const std::filesystem::path& input, const std::filesystem::path& output);

// How an input file is named to ffmpeg and ffprobe: a "file:" URL that may open
// nothing but local files, read only by the demuxers of video files. A crafted
// file (a playlist) can then neither reach the network nor pull in other files.
std::vector<std::string> ffmpegInputArguments(const std::filesystem::path& input);

}  // namespace kestrum
