#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

#include "conversion/ffmpeg_probe.h"
#include "core/conversion_settings.h"
#include "core/upload_item.h"
#include "platform/media/media_description.h"

namespace kestrum {

// About how many bytes the shared items will be once converted, computed without
// converting everything: at most `samples` photos are really converted (one after
// the other) and their ratio applied to all photos; a video's size follows from
// its duration and the bit rates its conversion would choose; other files count
// at their own size. Numbers read from files are used only when finite and in
// range; a result that would not be is replaced by the file's own size.

// Converts one photo sample into a new folder below `base`, as an upload would:
// the converted item, or none when the original would be uploaded. May throw.
using PhotoSampleConverter =
    std::function<std::optional<UploadItem>(const UploadItem&, const ImageOptions&, const std::filesystem::path& base)>;

// The photo converter of the engine (ImageConverter::convertSync, location kept).
PhotoSampleConverter enginePhotoSampleConverter();

// The estimated total in bytes; 0 as soon as it notices `stop`. Sample
// conversions run to their end, and their folders are deleted once measured.
std::int64_t estimateConvertedSize(const std::vector<UploadItem>& items, const ConversionSettings& conversion,
                                   const std::filesystem::path& workDirectory, int samples, std::stop_token stop,
                                   const PhotoSampleConverter& convertPhoto = enginePhotoSampleConverter());

// `count` items spread evenly, the first and the last always among them; all of
// them when `count` is at least their number.
std::vector<UploadItem> evenlySpacedSamples(const std::vector<UploadItem>& items, int count);

// A video's size after conversion, read in process with the media libraries
// (WebM and Matroska sources through ffprobe); the item's size when nothing
// changes or the file cannot be read.
std::int64_t estimatedVideoSize(const UploadItem& item, const VideoOptions& options, std::stop_token stop);
// The same for a description already read (none: the file could not be read).
std::int64_t estimatedVideoSize(const UploadItem& item, const VideoOptions& options,
                                const std::optional<MediaDescription>& description);
// The ffprobe route, for a probe already made (none: ffprobe failed or is missing).
std::int64_t estimatedFFmpegVideoSize(const UploadItem& item, const VideoOptions& options,
                                      const std::optional<FFmpegProbe>& probe);

// max(seconds, 0) × (video + audio bits per second) / 8, plus 2 % for the
// container; none when that is not a finite number within 64 bits.
std::optional<std::int64_t> videoSizeFromRates(double seconds, std::int64_t videoBitrate, std::int64_t audioBitrate);

}  // namespace kestrum
