#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>

#include "core/conversion_settings.h"
#include "core/upload_item.h"

namespace kestrum {

// The conversions the per-file pipeline asks for, behind one interface so that its
// tests can hand it fakes. Each call turns one item into the file to upload: a new
// item whose file lies in a new "converted-<UUID>" folder directly below
// `workDirectory` (the caller deletes that folder after the upload attempt), or
// none when the original is to be uploaded unchanged. The input file is never
// changed. A failure is thrown; its description is what the user reads in the
// conversion note. A stop request ends a conversion with CancelledError.
class MediaConverter {
public:
    // A fraction 0 ... 1 of the conversion; called on any thread.
    using Progress = std::function<void(double)>;

    virtual ~MediaConverter() = default;

    virtual std::optional<UploadItem> convertPhoto(const UploadItem& item, const ImageOptions& options,
                                                   bool removeLocation, const std::filesystem::path& workDirectory,
                                                   std::stop_token stop) const = 0;
    virtual std::optional<UploadItem> convertVideo(const UploadItem& item, const VideoOptions& options,
                                                   bool removeLocation, const std::filesystem::path& workDirectory,
                                                   const Progress& progress, std::stop_token stop) const = 0;
};

// The engine's own converters: ImageConverter for photos, VideoConverter for videos
// (which hands AV1 and VP9 targets and WebM and Matroska sources to FFmpegConverter).
class DefaultMediaConverter final : public MediaConverter {
public:
    std::optional<UploadItem> convertPhoto(const UploadItem& item, const ImageOptions& options, bool removeLocation,
                                           const std::filesystem::path& workDirectory,
                                           std::stop_token stop) const override;
    std::optional<UploadItem> convertVideo(const UploadItem& item, const VideoOptions& options, bool removeLocation,
                                           const std::filesystem::path& workDirectory, const Progress& progress,
                                           std::stop_token stop) const override;
};

}  // namespace kestrum
