/*
 * Forwards each conversion to the static converter for photos or videos. It holds no state, and
 * results and exceptions pass through unchanged.
 */
#include "conversion/media_converter.h"

#include "conversion/image_converter.h"
#include "conversion/video_converter.h"

namespace kestrum {

std::optional<UploadItem> DefaultMediaConverter::convertPhoto(const UploadItem& item, const ImageOptions& options,
                                                              bool removeLocation,
                                                              const std::filesystem::path& workDirectory,
                                                              std::stop_token stop) const {
    // Runs on the calling thread's time and returns when the photo is done; this interface gives
    // photos no progress callback.
    return ImageConverter::convertSync(item, options, removeLocation, workDirectory, std::move(stop));
}

std::optional<UploadItem> DefaultMediaConverter::convertVideo(const UploadItem& item, const VideoOptions& options,
                                                              bool removeLocation,
                                                              const std::filesystem::path& workDirectory,
                                                              const Progress& progress, std::stop_token stop) const {
    // The stop token was taken by value, so it is moved on rather than copied again.
    return VideoConverter::convert(item, options, removeLocation, workDirectory, progress, std::move(stop));
}

}  // namespace kestrum
