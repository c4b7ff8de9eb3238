/*
 * Decides how one video is prepared and runs the in-process part of the work. convert() settles
 * what it can from the options and the extension, then inspects the file and turns the description
 * into a VideoSource and from that a VideoPlan. The plan leads to one of three ends: none, a
 * hand-off to ffmpeg, or carryOut(), which drives the VideoWriter callbacks built here. Those
 * callbacks call remux() or transcode(), which turn the media libraries' errors into
 * ConversionError, apart from a file that transcode() cannot open.
 */
#include "conversion/video_converter.h"

#include <algorithm>

#include "base/cancelled_error.h"
#include "conversion/ffmpeg_converter.h"
#include "platform/media/media_error.h"
#include "platform/media/media_remux.h"

namespace kestrum {
namespace {

// The one place that calls the ffmpeg program converter.
const VideoConverter::HandOff& ffmpegHandOff() {
    // Built on first use and kept for the rest of the run, so the returned reference stays valid
    // after the call.
    static const VideoConverter::HandOff handOff =
        [](const UploadItem& item, const VideoOptions& options, bool removeLocation,
           const std::filesystem::path& base, const VideoConverter::Progress& progress, std::stop_token stop) {
            return FFmpegConverter::convert(item, options, removeLocation, base, progress, std::move(stop));
        };
    return handOff;
}

TranscodeCodec transcodeCodec(VideoCodec codec) {
    // Anything but HEVC becomes H.264 here, so codecs that need ffmpeg must be handed over before
    // this is called, as convert() does.
    return codec == VideoCodec::hevc ? TranscodeCodec::hevc : TranscodeCodec::h264;
}

}  // namespace

VideoConverter::ConversionError VideoConverter::cannotExport(const std::string& what) {
    return ConversionError(ErrorCode::cannotExport, "This video can't be saved as " + what + ".");
}

VideoConverter::ConversionError VideoConverter::failed(const std::string& what) {
    return ConversionError(ErrorCode::failed, "Video conversion failed: " + what);
}

VideoConverter::ConversionError VideoConverter::noVideoTrack() {
    return ConversionError(ErrorCode::noVideoTrack, "The file has no video track.");
}

std::optional<VideoCodec> VideoConverter::sourceCodec(std::string_view fourCC) {
    return VideoSource::codecForFourCC(fourCC);
}

bool VideoConverter::goesToFFmpeg(const UploadItem& item, const VideoOptions& options) {
    const std::string extension = item.fileExtension();
    // "mkv" has to be tested by name: containerForExtension() gives mp4 for it, so the container
    // alone would not tell a Matroska source from an MP4 one.
    return needsFFmpeg(options.format) || extension == "webm" || extension == "mkv";
}

VideoSource VideoConverter::source(const MediaDescription& description) {
    VideoSource source;
    source.codec = sourceCodec(description.codecTag);
    source.width = description.width;
    source.height = description.height;
    source.rotation = description.rotation;
    source.frameRate = description.nominalFrameRate;
    source.bitRate = description.estimatedDataRate;
    source.hdr = isHDRTransfer(description.transferFunction);
    return source;
}

VideoPlan VideoConverter::plan(const UploadItem& item, const VideoOptions& options, bool removeLocation,
                               const MediaDescription& description) {
    return VideoPlan::make(item, options, removeLocation, source(description));
}

std::optional<UploadItem> VideoConverter::convert(const UploadItem& item, const VideoOptions& options,
                                                  bool removeLocation, const std::filesystem::path& base,
                                                  const Progress& progress, std::stop_token stop) {
    return convert(item, options, removeLocation, base, progress, std::move(stop), ffmpegHandOff());
}

std::optional<UploadItem> VideoConverter::convert(const UploadItem& item, const VideoOptions& options,
                                                  bool removeLocation, const std::filesystem::path& base,
                                                  const Progress& progress, std::stop_token stop,
                                                  const HandOff& handOff) {
    // This comes before the ffmpeg test, so a WebM file with nothing asked of it is left as it is
    // instead of being handed over.
    if (VideoPlan::nothingAsked(options, removeLocation)) return std::nullopt;
    if (goesToFFmpeg(item, options)) return handOff(item, options, removeLocation, base, progress, stop);
    if (stop.stop_requested()) throw CancelledError();
    const MediaDescription description = MediaDescription::inspect(item.fileURL, stop);
    if (!description.hasVideo()) throw noVideoTrack();
    const VideoPlan plan = VideoConverter::plan(item, options, removeLocation, description);
    // Reached when something was asked that the source already meets, such as H.264 in MP4 at the
    // original level for an H.264 ".mp4" file. It must come before the hand-off, as a kept video
    // has nothing to convert.
    if (plan.road == VideoPlan::Road::keep) return std::nullopt;
    // The source's codec is known only now. An AV1 video in an ".mp4" file, asked for in its
    // original format at a lower level, passes goesToFFmpeg() and is caught here. The hand-off
    // gets the original arguments, not this plan.
    if (needsFFmpeg(plan.target.codec)) return handOff(item, options, removeLocation, base, progress, stop);

    const Progress report = [&progress](double fraction) {
        // Held at 0.99 because the written file still has to be read back and checked; carryOut()
        // reports 1.0 once that has passed. An empty `progress` is allowed.
        if (progress) progress(std::min(fraction, 0.99));
    };
    VideoWriter writer;
    // The callbacks capture locals by reference, which holds because carryOut() calls them before
    // this function returns. They must not be stored beyond it.
    writer.write = [&](const std::filesystem::path& output) {
        if (plan.road == VideoPlan::Road::remux) {
            remux(item.fileURL, output, plan.target.container, removeLocation, report, stop);
            return;
        }
        TranscodeRequest request;
        request.input = item.fileURL;
        request.output = output;
        request.format = std::string(formatName(plan.target.container));
        request.codec = transcodeCodec(plan.target.codec);
        // carryOut() fails a transcode without a frame size before it calls write, so the optional
        // is set here.
        request.size = *plan.writtenSize;
        request.keepHDR = plan.keepHDR;
        request.toneMap = plan.toneMap;
        request.hdrTransfer = description.transferFunction;
        request.bitrate = plan.videoBitrate;
        request.audioBitrate = plan.audioBitrate;
        request.frameRate = description.nominalFrameRate;
        request.keyFrameInterval = plan.keyFrameInterval;
        request.duration = description.duration;
        request.removeLocation = removeLocation;
        transcode(request, report, stop);
    };
    // The written file must open and hold the planned video; one that does not is
    // a failure, not a result.
    writer.readBack = [&](const std::filesystem::path& file) -> std::optional<WrittenVideo> {
        try {
            const MediaDescription written = MediaDescription::inspect(file, stop);
            return WrittenVideo{written.hasVideo(), written.width, written.height, written.duration};
        } catch (const MediaError&) {
            // None makes problemWith() report an unreadable file, which then goes through `fail`
            // as a ConversionError. Exceptions that are not a MediaError pass through.
            return std::nullopt;
        }
    };
    writer.fail = [](const std::string& detail) { throw failed(detail); };
    return plan.carryOut(base, writer, progress, stop);
}

void VideoConverter::remux(const std::filesystem::path& input, const std::filesystem::path& output,
                           VideoContainer container, bool removeLocation, const Progress& progress,
                           std::stop_token stop) {
    try {
        remuxMedia(input, output, std::string(formatName(container)), removeLocation, progress, std::move(stop));
    } catch (const MediaError& error) {
        // Only this code means the container can't take the stream, so it gets its own error
        // naming the container; other codes carry the library's text.
        if (error.code() == MediaErrorCode::notSupported)
            throw cannotExport(container == VideoContainer::mov ? "MOV" : "MP4");
        throw failed(error.what());
    }
}

void VideoConverter::transcode(const TranscodeRequest& request, const Progress& progress, std::stop_token stop) {
    try {
        transcodeMedia(request, progress, std::move(stop));
    } catch (const MediaError& error) {
        // A file that cannot be opened stays the libraries' own error; an output
        // that cannot be started fails like every later step.
        if (error.code() == MediaErrorCode::cannotOpen) throw;
        throw failed(error.what());
    }
}

}  // namespace kestrum
