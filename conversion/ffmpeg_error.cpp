/*
 * Pairs each error code with the text that users read; the factories are the way to create these
 * errors, and only failed takes a detail from its caller.
 */
#include "conversion/ffmpeg_error.h"

namespace kestrum {

FFmpegError FFmpegError::failed(const std::string& detail) {
    return FFmpegError(FFmpegErrorCode::failed, "Video conversion failed: " + detail);
}

FFmpegError FFmpegError::missing() {
    return FFmpegError(FFmpegErrorCode::missing,
                       "AV1 and WebM conversion needs Kestrum Uploader's built-in FFmpeg, which is missing.");
}

FFmpegError FFmpegError::noVideoTrack() {
    return FFmpegError(FFmpegErrorCode::noVideoTrack, "The file has no video track.");
}

}  // namespace kestrum
