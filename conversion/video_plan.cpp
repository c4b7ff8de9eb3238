/*
 * Works out what should become of a video and then sees a remux or transcode through. make() is
 * pure calculation: it fixes the target, then sizes and bit rates, and last the road, which
 * depends on the target's codec and container. carryOut() follows a finished plan through the
 * caller's VideoWriter in a strict order: write, read back, check with problemWith(), keep the
 * folder. Frame size links the two halves, since the size make() plans is the one the written file
 * is measured against.
 */
#include "conversion/video_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "base/cancelled_error.h"
#include "conversion/converter_output.h"
#include "platform/media/video_encoding.h"

namespace kestrum {
namespace {

// std::round takes halves away from zero, so 2.5 gives 3 and -2.5 gives -3.
int roundedHalfAway(double value) { return static_cast<int>(std::round(value)); }

// The upright frame scaled to the target short side (never enlarged); each side
// rounded half away from zero, at least 2, and even.
FrameSize scaledFrame(const VideoSource& source, int targetShortSide) {
    // Quarter turns in either direction swap the sides: -90 and 270 both leave 90 here, while 180
    // leaves 0.
    const bool rotated = std::abs(source.rotation) % 180 == 90;
    const double width = std::max(static_cast<double>(rotated ? source.height : source.width), 2.0);
    double height = static_cast<double>(rotated ? source.width : source.height);
    double shortSide = 0;
    // The width is already at least 2, so a height raised to 2 is the short side. This also keeps
    // the division below away from zero.
    if (height < 2) {
        height = 2;
        shortSide = 2;
    } else {
        shortSide = std::min(width, height);
    }
    // For 1920x1080 and a target of 720 the scale is 2/3, giving 1280x720; a target of 1440 is
    // capped at 1 and leaves the size alone.
    const double scale = std::min(1.0, targetShortSide / shortSide);
    const auto fit = [scale](double side) {
        int value = roundedHalfAway(side * scale);
        // Without this a value of 1 would drop to 0 in the next step. An odd value goes down by
        // one: 854x480 scaled to 360 has a width of 640.5, rounded to 641, then 640.
        if (value < 3) value = 2;
        return value - value % 2;
    };
    return {fit(width), fit(height)};
}

}  // namespace

bool VideoPlan::nothingAsked(const VideoOptions& options, bool removeLocation) {
    return options.isOriginal() && !removeLocation;
}

VideoTarget VideoPlan::targetFor(VideoContainer sourceContainer, std::optional<VideoCodec> sourceCodec,
                                 VideoFormat format) {
    switch (format) {
        case VideoFormat::original: {
            const bool webm = sourceContainer == VideoContainer::webm;
            if (!sourceCodec) return {sourceContainer, webm ? VideoCodec::vp9 : VideoCodec::h264};
            // WebM does not hold H.264 or HEVC, so a WebM source with any codec but AV1 is given
            // VP9.
            if (webm && *sourceCodec != VideoCodec::av1) return {sourceContainer, VideoCodec::vp9};
            return {sourceContainer, *sourceCodec};
        }
        case VideoFormat::mp4H264: return {VideoContainer::mp4, VideoCodec::h264};
        case VideoFormat::mp4HEVC: return {VideoContainer::mp4, VideoCodec::hevc};
        case VideoFormat::movH264: return {VideoContainer::mov, VideoCodec::h264};
        case VideoFormat::movHEVC: return {VideoContainer::mov, VideoCodec::hevc};
        case VideoFormat::mp4AV1: return {VideoContainer::mp4, VideoCodec::av1};
        case VideoFormat::webmAV1: return {VideoContainer::webm, VideoCodec::av1};
        case VideoFormat::webmVP9: return {VideoContainer::webm, VideoCodec::vp9};
    }
    return {};
}

VideoPlan VideoPlan::make(const UploadItem& item, const VideoOptions& options, bool removeLocation,
                          const VideoSource& source) {
    VideoPlan plan;
    const VideoContainer sourceContainer = containerForExtension(item.fileExtension());
    plan.target = targetFor(sourceContainer, source.codec, options.format);
    plan.outputName = videoOutputName(item.name, plan.target.container);
    plan.removeLocation = removeLocation;

    // A side of 0 is unknown: then only the options can name a short side.
    std::optional<int> sourceShortSide;
    if (source.hasKnownSize()) sourceShortSide = std::min(source.width, source.height);
    plan.targetShortSide = options.targetShortSide();
    // The options can lower the short side but not raise it: 1080 asked of a 1280x720 source gives
    // 720.
    if (plan.targetShortSide && sourceShortSide) plan.targetShortSide = std::min(*plan.targetShortSide, *sourceShortSide);
    if (!plan.targetShortSide) plan.targetShortSide = sourceShortSide;

    const VideoCodec codec = plan.target.codec;
    plan.videoBitrate = encoderVideoBitrate(options.bitrate(plan.targetShortSide.value_or(0), codec, source.bitRate));
    plan.audioBitrate = kestrum::audioBitrate(plan.target.container, options.level);
    // An HDR source sets exactly one of keepHDR and toneMap, and an SDR source neither. HDR going
    // to H.264 is therefore tone-mapped.
    plan.keepHDR = source.hdr && (codec == VideoCodec::hevc || codec == VideoCodec::av1);
    plan.toneMap = source.hdr && !plan.keepHDR;
    // 29.97 frames per second gives 59.94, rounded to 60. Very low rates are held at 1, and an
    // unknown rate leaves the default.
    if (source.frameRate > 0) plan.keyFrameInterval = std::max(1, roundedHalfAway(2 * source.frameRate));

    // The same video stream (a source of unknown codec is never copied): kept, or
    // copied into another container or without its location.
    if (options.level == QualityLevel::original && source.codec == codec) {
        const bool sameContainer = sourceContainer == plan.target.container;
        // Removing the location needs a new file even when container and codec already match, so
        // that case is a remux and not a keep.
        plan.road = sameContainer && !removeLocation ? Road::keep : Road::remux;
        if (source.hasKnownSize()) plan.writtenSize = FrameSize{source.width, source.height};
        return plan;
    }
    // With a known size targetShortSide has been set above, if only from the source, so it can be
    // dereferenced below. With an unknown size writtenSize stays empty and carryOut() refuses the
    // plan.
    plan.road = Road::transcode;
    // Scaling from an unknown side would make a 2x2 video.
    if (source.hasKnownSize()) plan.writtenSize = scaledFrame(source, *plan.targetShortSide);
    return plan;
}

std::optional<std::string> VideoPlan::problemWith(const std::optional<WrittenVideo>& written) const {
    if (!written) return "the written file can't be read";
    if (!written->hasVideo) return "the written file has no video";
    if (writtenSize && (written->width != writtenSize->width || written->height != writtenSize->height))
        return "the written video has the wrong size";
    // Written as a negation so that a NaN duration is rejected along with zero and negative ones.
    if (!(written->duration > 0)) return "the written video has no duration";
    return std::nullopt;
}

UploadItem VideoPlan::carryOut(const std::filesystem::path& base, const VideoWriter& writer,
                               const Progress& progress, std::stop_token stop) const {
    const auto fail = [&writer](const std::string& detail) {
        writer.fail(detail);
        // The code after a call to fail() relies on it not returning, so a writer whose `fail`
        // comes back without throwing ends here.
        throw std::logic_error("a video road's failure did not throw: " + detail);
    };
    if (road == Road::keep) throw std::logic_error("nothing to write for a kept video");
    if (road == Road::transcode && !writtenSize) fail("the video's frame size is unknown.");
    if (stop.stop_requested()) throw CancelledError();

    // The folder is removed when this object goes out of scope, on an exception too, unless keep()
    // has been called.
    OutputFolder folder(base);
    const std::filesystem::path output = folder.path() / outputName;
    writer.write(output);
    if (stop.stop_requested()) throw CancelledError();
    const auto written = writer.readBack(output);
    // Checked before the result is judged, so a stop that cut the reading short gives
    // CancelledError and not a complaint about the file.
    if (stop.stop_requested()) throw CancelledError();
    if (const auto problem = problemWith(written)) fail(*problem);
    folder.keep();

    if (progress) progress(1.0);
    UploadItem converted;
    converted.id = Uuid::make();
    converted.fileURL = output;
    converted.name = outputName;
    converted.size = fileSize(output);
    return converted;
}

}  // namespace kestrum
