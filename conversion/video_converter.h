#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/conversion_settings.h"
#include "base/typed_error.h"
#include "core/upload_item.h"
#include "platform/media_description.h"
#include "conversion/video_container.h"
#include "platform/media_transcode.h"

namespace kestrum {

// Prepares one video for upload as its video options say, on one of four roads:
// keep it (none: the original is uploaded), hand it to the ffmpeg program
// converter (AV1 and VP9 targets, WebM and Matroska sources), rewrite it into
// another container without re-encoding (remux), or re-encode it (transcode).
// A result lands in a new "converted-<UUID>" folder below the caller's base
// folder; a failed or cancelled conversion removes that folder again.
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

    enum class Road { keep, ffmpeg, remux, transcode };
    struct Plan {
        Road road = Road::keep;
        VideoContainer container = VideoContainer::mp4;  // mp4 or mov
        VideoCodec codec = VideoCodec::h264;
        std::optional<int> targetShortSide;  // none: the size is unknown
        std::string outputName;
        std::int64_t bitrate = 0;
        std::int64_t audioBitrate = 192000;
        bool keepHDR = false;
    };
    // The road taken before the file is opened: keep when nothing is asked,
    // ffmpeg for its targets and sources; none when the file has to be looked at.
    static std::optional<Road> roadBeforeOpening(const UploadItem& item, const VideoOptions& options,
                                                 bool removeLocation);
    // The road and its settings for an opened file that has a video track.
    static Plan plan(const UploadItem& item, const VideoOptions& options, bool removeLocation,
                     const MediaDescription& source);

    // Stream copy into `output`; CancelledError when stopped. A stream the
    // container cannot hold gives cannotExport ("MOV" or "MP4"); other failures
    // give failed with the libraries' text.
    static void remux(const std::filesystem::path& input, const std::filesystem::path& output,
                      VideoContainer container, bool removeLocation, const Progress& progress,
                      std::stop_token stop);
    // Re-encoding into `request.output`; returns the written size.
    static FrameSize transcode(const TranscodeRequest& request, const Progress& progress, std::stop_token stop);
};

}  // namespace kestrum
