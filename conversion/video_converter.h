#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/typed_error.h"
#include "conversion/video_container.h"
#include "conversion/video_plan.h"
#include "core/conversion_settings.h"
#include "core/upload_item.h"
#include "platform/media/media_description.h"
#include "platform/media/media_transcode.h"

namespace kestrum {

// Prepares one video for upload as its video options say: keep it (none: the
// original is uploaded), hand it to the ffmpeg program converter (AV1 and VP9
// targets, WebM and Matroska sources), or carry out its VideoPlan in process:
// rewrite it into another container without re-encoding (remux), or re-encode
// it (transcode). A result lands in a new "converted-<UUID>" folder below the
// caller's base folder; a failed or cancelled conversion removes that folder again.
class VideoConverter {
public:
    enum class ErrorCode { cannotExport, failed, noVideoTrack };
    using ConversionError = TypedError<ErrorCode>;
    static ConversionError cannotExport(const std::string& what);
    static ConversionError failed(const std::string& what);
    static ConversionError noVideoTrack();

    using Progress = std::function<void(double)>;
    // The ffmpeg program converter's entry, with the same arguments as convert().
    using HandOff = std::function<std::optional<UploadItem>(const UploadItem&, const VideoOptions&, bool,
                                                            const std::filesystem::path&, const Progress&,
                                                            std::stop_token)>;

    // Runs on the calling thread; `stop` cancels (CancelledError). Throws
    // ConversionError, MediaError (the file cannot be opened), the output folder's
    // error, and whatever the ffmpeg converter throws for a file handed to it.
    static std::optional<UploadItem> convert(const UploadItem& item, const VideoOptions& options,
                                             bool removeLocation, const std::filesystem::path& base,
                                             const Progress& progress, std::stop_token stop = {});
    // The same with another ffmpeg converter entry (tests).
    static std::optional<UploadItem> convert(const UploadItem& item, const VideoOptions& options,
                                             bool removeLocation, const std::filesystem::path& base,
                                             const Progress& progress, std::stop_token stop,
                                             const HandOff& handOff);

    // By the video's four-character code; none for codecs the converters do not name.
    static std::optional<VideoCodec> sourceCodec(std::string_view fourCC);

    // Before the file is opened: whether the ffmpeg program converts it (its
    // targets, WebM and Matroska sources) when something is asked.
    static bool goesToFFmpeg(const UploadItem& item, const VideoOptions& options);
    // What the media libraries read of an opened file, for its plan.
    static VideoSource source(const MediaDescription& description);
    // The plan for an opened file that has a video track. A plan whose target
    // codec needs ffmpeg (an AV1 or VP9 source kept in its format) is handed over.
    static VideoPlan plan(const UploadItem& item, const VideoOptions& options, bool removeLocation,
                          const MediaDescription& description);

    // Stream copy into `output`; CancelledError when stopped. A stream the
    // container cannot hold gives cannotExport ("MOV" or "MP4"); other failures
    // give failed with the libraries' text.
    static void remux(const std::filesystem::path& input, const std::filesystem::path& output,
                      VideoContainer container, bool removeLocation, const Progress& progress,
                      std::stop_token stop);
    // Re-encoding into `request.output`. Every failure gives failed, the
    // output's included; a file that cannot be opened gives the libraries' MediaError.
    static void transcode(const TranscodeRequest& request, const Progress& progress, std::stop_token stop);
};

}  // namespace kestrum
