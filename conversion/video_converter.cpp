#include "conversion/video_converter.h"

#include <cmath>

#include "conversion/converter_output.h"
#include "conversion/ffmpeg_converter.h"
#include "base/cancelled_error.h"
#include "platform/media_error.h"
#include "platform/media_remux.h"

namespace kestrum {
namespace {

// The one place that calls the ffmpeg program converter.
const VideoConverter::HandOff& ffmpegHandOff() {
    static const VideoConverter::HandOff handOff =
        [](const UploadItem& item, const VideoOptions& options, bool removeLocation,
           const std::filesystem::path& base, const VideoConverter::Progress& progress, std::stop_token stop) {
            return FFmpegConverter::convert(item, options, removeLocation, base, progress, std::move(stop));
        };
    return handOff;
}

// The written file must open and hold a video of the expected size and a duration;
// a file that does not is a failure, not a result.
void checkOutput(const std::filesystem::path& file, std::optional<FrameSize> expected) {
    MediaDescription written;
    try {
        written = MediaDescription::inspect(file);
    } catch (const std::exception& error) {
        throw VideoConverter::failed(std::string("the written file can't be read: ") + error.what());
    }
    if (!written.hasVideo()) throw VideoConverter::failed("the written file has no video");
    if (expected && (written.width != expected->width || written.height != expected->height))
        throw VideoConverter::failed("the written video has the wrong size");
    if (!(written.duration > 0)) throw VideoConverter::failed("the written video has no duration");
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
    if (fourCC == "avc1") return VideoCodec::h264;
    if (fourCC == "hvc1" || fourCC == "hev1" || fourCC == "dvh1" || fourCC == "dvhe" || fourCC == "muxa")
        return VideoCodec::hevc;
    if (fourCC == "av01") return VideoCodec::av1;
    if (fourCC == "vp09") return VideoCodec::vp9;
    return std::nullopt;
}

std::optional<VideoConverter::Road> VideoConverter::roadBeforeOpening(const UploadItem& item,
                                                                      const VideoOptions& options,
                                                                      bool removeLocation) {
    if (options.isOriginal() && !removeLocation) return Road::keep;
    const std::string extension = item.fileExtension();
    if (needsFFmpeg(options.format) || extension == "webm" || extension == "mkv") return Road::ffmpeg;
    return std::nullopt;
}

VideoConverter::Plan VideoConverter::plan(const UploadItem& item, const VideoOptions& options, bool removeLocation,
                                          const MediaDescription& source) {
    Plan plan;
    // WebM and Matroska sources never get here: mov for "mov" and "qt", else mp4.
    const VideoContainer sourceContainer = containerForExtension(item.fileExtension());
    const std::optional<VideoCodec> codec = sourceCodec(source.codecTag);
    switch (options.format) {
        case VideoFormat::mp4H264: plan.container = VideoContainer::mp4; plan.codec = VideoCodec::h264; break;
        case VideoFormat::mp4HEVC: plan.container = VideoContainer::mp4; plan.codec = VideoCodec::hevc; break;
        case VideoFormat::movH264: plan.container = VideoContainer::mov; plan.codec = VideoCodec::h264; break;
        case VideoFormat::movHEVC: plan.container = VideoContainer::mov; plan.codec = VideoCodec::hevc; break;
        default:
            plan.container = sourceContainer;
            plan.codec = codec.value_or(VideoCodec::h264);
            break;
    }
    plan.outputName = videoOutputName(item.name, plan.container);
    if (needsFFmpeg(plan.codec)) {
        plan.road = Road::ffmpeg;
        return plan;
    }

    // A size of 0 is unknown: then only the options can name a short side.
    std::optional<int> sourceShortSide;
    if (source.width > 0 && source.height > 0) sourceShortSide = std::min(source.width, source.height);
    plan.targetShortSide = options.targetShortSide();
    if (plan.targetShortSide && sourceShortSide) plan.targetShortSide = std::min(*plan.targetShortSide, *sourceShortSide);
    if (!plan.targetShortSide) plan.targetShortSide = sourceShortSide;

    if (options.level == QualityLevel::original && codec && *codec == plan.codec) {
        plan.road = plan.container == sourceContainer && !removeLocation ? Road::keep : Road::remux;
        return plan;
    }
    plan.road = Road::transcode;
    plan.keepHDR = plan.codec == VideoCodec::hevc && isHDRTransfer(source.transferFunction);
    plan.bitrate = options.bitrate(plan.targetShortSide.value_or(0), plan.codec, source.estimatedDataRate);
    plan.audioBitrate = audioBitrate(plan.container, options.level);
    return plan;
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
    if (const auto road = roadBeforeOpening(item, options, removeLocation)) {
        if (*road == Road::keep) return std::nullopt;
        return handOff(item, options, removeLocation, base, progress, stop);
    }
    if (stop.stop_requested()) throw CancelledError();
    const MediaDescription source = MediaDescription::inspect(item.fileURL, stop);
    if (!source.hasVideo()) throw noVideoTrack();
    const Plan plan = VideoConverter::plan(item, options, removeLocation, source);
    if (plan.road == Road::keep) return std::nullopt;
    if (plan.road == Road::ffmpeg) return handOff(item, options, removeLocation, base, progress, stop);
    if (plan.road == Road::transcode && !plan.targetShortSide) throw failed("the video's frame size is unknown");
    if (stop.stop_requested()) throw CancelledError();

    OutputFolder folder(base);
    const std::filesystem::path output = folder.path() / plan.outputName;
    const Progress report = [&progress](double fraction) {
        if (progress) progress(std::min(fraction, 0.99));
    };
    std::optional<FrameSize> expected;
    if (plan.road == Road::remux) {
        remux(item.fileURL, output, plan.container, removeLocation, report, stop);
        if (source.width > 0 && source.height > 0) expected = FrameSize{source.width, source.height};
    } else {
        TranscodeRequest request;
        request.input = item.fileURL;
        request.output = output;
        request.format = std::string(formatName(plan.container));
        request.codec = plan.codec;
        request.keepHDR = plan.keepHDR;
        request.hdrTransfer = source.transferFunction;
        request.targetShortSide = plan.targetShortSide;
        request.bitrate = plan.bitrate;
        request.audioBitrate = plan.audioBitrate;
        request.frameRate = source.nominalFrameRate;
        request.duration = source.duration;
        request.removeLocation = removeLocation;
        expected = transcode(request, report, stop);
    }
    if (stop.stop_requested()) throw CancelledError();
    checkOutput(output, expected);
    folder.keep();
    if (progress) progress(1.0);
    UploadItem result;
    result.id = Uuid::make();
    result.fileURL = output;
    result.name = plan.outputName;
    result.size = fileSize(output);
    return result;
}

void VideoConverter::remux(const std::filesystem::path& input, const std::filesystem::path& output,
                           VideoContainer container, bool removeLocation, const Progress& progress,
                           std::stop_token stop) {
    try {
        remuxMedia(input, output, std::string(formatName(container)), removeLocation, progress, std::move(stop));
    } catch (const MediaError& error) {
        if (error.code() == MediaErrorCode::notSupported)
            throw cannotExport(container == VideoContainer::mov ? "MOV" : "MP4");
        throw failed(error.what());
    }
}

FrameSize VideoConverter::transcode(const TranscodeRequest& request, const Progress& progress, std::stop_token stop) {
    try {
        return transcodeMedia(request, progress, std::move(stop));
    } catch (const MediaError& error) {
        // Opening the file or creating the output stay the libraries' own errors.
        if (error.code() == MediaErrorCode::cannotOpen || error.code() == MediaErrorCode::cannotWrite) throw;
        throw failed(error.what());
    }
}

}  // namespace kestrum
