#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/conversion_settings.h"

namespace kestrum {

// The file formats ffmpeg writes; each name is both the file extension and
// ffmpeg's format name.
enum class VideoContainer { mp4, mov, webm };

std::string_view formatName(VideoContainer container);

// "mov" and "qt" give mov, "webm" gives webm, anything else (Matroska too) mp4.
// `extension` is lower case without the dot, as UploadItem::fileExtension gives it.
VideoContainer containerForExtension(std::string_view extension);

// A converted video's file name: the item's name without its extension, with the
// container's, as one safe file-name component ("a/b.mov" gives "a_b.mp4").
std::string videoOutputName(std::string_view itemName, VideoContainer container);

// The audio bit rate for a quality level, in bits per second: Opus in WebM, AAC
// in the others.
std::int64_t audioBitrate(VideoContainer container, QualityLevel level);

}  // namespace kestrum
