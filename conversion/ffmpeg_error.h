#pragma once

#include <string>

#include "base/typed_error.h"

namespace kestrum {

enum class FFmpegErrorCode { failed, missing, noVideoTrack };

// The errors of the ffmpeg and ffprobe converter, with the texts users read.
class FFmpegError : public TypedError<FFmpegErrorCode> {
public:
    // "Video conversion failed: " followed by `detail`.
    static FFmpegError failed(const std::string& detail);
    static FFmpegError missing();
    static FFmpegError noVideoTrack();

private:
    using TypedError::TypedError;
};

}  // namespace kestrum
