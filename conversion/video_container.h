#pragma once

#include <string_view>

namespace kestrum {

// The file formats ffmpeg writes; each name is both the file extension and
// ffmpeg's format name.
enum class VideoContainer { mp4, mov, webm };

std::string_view formatName(VideoContainer container);

// "mov" and "qt" give mov, "webm" gives webm, anything else (Matroska too) mp4.
// `extension` is lower case without the dot, as UploadItem::fileExtension gives it.
VideoContainer containerForExtension(std::string_view extension);

}  // namespace kestrum
