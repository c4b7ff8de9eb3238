/*
 * Decides whether a video stays as it is, is remuxed or is transcoded, and builds the matching
 * ffmpeg command line. FFmpegPlan::make stores the probe, the options and the target in the plan;
 * the other methods compute short side, bitrate, frame size and arguments from these fields on
 * each call. Changing a field therefore changes all that follows from it, but not the road, which
 * make alone chooses. Size and bitrate both rest on targetShortSide, so they agree on the size of
 * the picture.
 */
#include "conversion/ffmpeg_plan.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "conversion/ffmpeg_error.h"
#include "platform/media_description.h"
#include "platform/media_formats.h"
#include "platform/video_encoding.h"

namespace kestrum {

namespace {

// A source without a transfer name counts as not HDR. A true result therefore also guarantees that
// colorTransfer holds a value, which the argument builder relies on when it dereferences it.
bool hdrSource(const FFmpegProbe& probe) {
    return probe.colorTransfer && isHDRTransfer(transferFunctionNamed(*probe.colorTransfer));
}

// Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3.
std::int64_t roundedHalfAway(double value) { return static_cast<std::int64_t>(std::round(value)); }

// An exact, case-sensitive match against the target container's list. An "aac" track is copied
// into mp4 or mov, but for webm it has to be encoded anew.
bool audioCopyable(VideoContainer container, const std::optional<std::string>& codec) {
    if (!codec) return false;
    static constexpr std::array<std::string_view, 6> mp4{"aac", "mp3", "alac", "ac3", "eac3", "opus"};
    static constexpr std::array<std::string_view, 7> mov{"aac", "mp3", "alac", "ac3", "eac3", "pcm_s16le", "pcm_s24le"};
    static constexpr std::array<std::string_view, 2> webm{"opus", "vorbis"};
    const auto contains = [&](const auto& list) { return std::find(list.begin(), list.end(), *codec) != list.end(); };
    switch (container) {
        case VideoContainer::mp4: return contains(mp4);
        case VideoContainer::mov: return contains(mov);
        case VideoContainer::webm: return contains(webm);
    }
    return false;
}

void append(std::vector<std::string>& list, std::initializer_list<std::string_view> items) {
    for (auto item : items) list.emplace_back(item);
}

// ffmpeg reads a path as a URL: "file:" keeps a name with a colon a file name,
// and the input may open nothing but files.
std::string fileURL(const std::filesystem::path& path) {
    return "file:" + std::filesystem::absolute(path).string();
}

}  // namespace

std::vector<std::string> ffmpegInputArguments(const std::filesystem::path& input) {
    return {"-protocol_whitelist", "file", "-format_whitelist", kVideoDemuxers, "-i", fileURL(input)};
}

// A fixed format names both parts outright; only "original" looks at the item and the probe.
VideoTarget videoTarget(const UploadItem& item, const FFmpegProbe& probe, VideoFormat format) {
    switch (format) {
        case VideoFormat::original: {
            const auto container = containerForExtension(item.fileExtension());
            const auto codec = probe.codec();
            // With an unknown codec a target still has to be named: VP9 for WebM, H.264 for the
            // rest. As the probe's codec then equals no target, make chooses a transcode.
            if (!codec) return {container, container == VideoContainer::webm ? VideoCodec::vp9 : VideoCodec::h264};
            // WebM holds neither H.264 nor HEVC, so all but AV1 becomes VP9 there: a .webm item
            // probed as H.264 gets VP9 in WebM, while one with AV1 keeps its codec.
            if (container == VideoContainer::webm && *codec != VideoCodec::av1) return {container, VideoCodec::vp9};
            return {container, *codec};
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

std::optional<FFmpegPlan> FFmpegPlan::make(const UploadItem& item, const FFmpegProbe& probe,
                                           const VideoOptions& options, bool removeLocation) {
    FFmpegPlan plan;
    plan.target = videoTarget(item, probe, options.format);
    plan.probe = probe;
    plan.options = options;
    plan.removeLocation = removeLocation;
    plan.outputName = videoOutputName(item.name, plan.target.container);

    // Copying the stream needs both the original quality level and an unchanged codec; any other
    // level forces a new encode even if the codec matches. An unknown codec compares unequal to
    // every target.
    const bool sameVideo = options.level == QualityLevel::original && probe.codec() == plan.target.codec;
    if (sameVideo) {
        const bool sameContainer = containerForExtension(item.fileExtension()) == plan.target.container;
        // Same codec, same container and nothing to remove leaves no work. With location removal
        // the same file is still remuxed, because the metadata can only be changed by writing a
        // new file.
        if (sameContainer && !removeLocation) return std::nullopt;
        plan.road = Road::remux;
    } else {
        plan.road = Road::transcode;
    }
    return plan;
}

// The wanted side is capped by the source, so nothing is enlarged: for 1920x1080, a wish of 720
// gives 720 and a wish of 2160 gives 1080. Without a wish the source's short side is used.
// Rotation does not matter, since the smaller of two sides stays the same when they are swapped.
std::int64_t FFmpegPlan::targetShortSide() const {
    const std::int64_t source = std::min(probe.width, probe.height);
    const auto wanted = options.targetShortSide();
    return wanted ? std::min<std::int64_t>(*wanted, source) : source;
}

std::int64_t FFmpegPlan::videoBitrate() const {
    // The capped short side goes in, not the one asked for, so a request above the source's size
    // does not raise the rate for pixels that are not there.
    return encoderVideoBitrate(options.bitrate(targetShortSide(), target.codec, probe.bitRate));
}

// Scales both sides by one factor and makes them even, as 4:2:0 video requires. For 1366x768 and a
// target of 720 the factor is 0.9375: the width becomes 1280.625, rounds to 1281 and drops to
// 1280, and the height becomes 720.
std::pair<std::int64_t, std::int64_t> FFmpegPlan::frameSize() const {
    // A side of 0 is unknown: scaling from it would make a 2x2 video.
    if (!probe.hasKnownSize()) throw FFmpegError::failed("the video's frame size is unknown.");
    // ffmpeg turns the picture upright before its filters run, so the size has to be that of the
    // upright frame. Rotations of 90, -90 and 270 swap the sides; 0 and 180 do not.
    const bool rotated = std::llabs(probe.rotation) % 180 == 90;
    double width = static_cast<double>(rotated ? probe.height : probe.width);
    double height = static_cast<double>(rotated ? probe.width : probe.height);
    // Both sides are raised to at least 2, so the short side that the scale is divided by cannot
    // be zero.
    width = std::max(width, 2.0);
    double shortSide = 0;
    if (height < 2) {
        height = 2;
        shortSide = 2;
    } else {
        shortSide = std::min(width, height);
    }
    const double scale = std::min(1.0, static_cast<double>(targetShortSide()) / shortSide);
    const auto fit = [scale](double side) {
        std::int64_t value = roundedHalfAway(side * scale);
        // The smallest result is 2, even when a very narrow side scales to 0 or 1. Larger odd
        // values go down by one, never up, so a side cannot grow past the source's.
        if (value < 3) value = 2;
        if (value % 2 != 0) value -= 1;
        return value;
    };
    return {fit(width), fit(height)};
}

// Starts no program and may be called repeatedly for different outputs. It throws when a
// transcode's frame size is unknown; a remux does not need the size.
std::vector<std::string> FFmpegPlan::arguments(const std::filesystem::path& input,
                                               const std::filesystem::path& output) const {
    std::vector<std::string> list;
    append(list, {"-hide_banner", "-nostdin", "-y", "-loglevel", "error", "-progress", "pipe:1", "-nostats"});
    const auto inputArguments = ffmpegInputArguments(input);
    list.insert(list.end(), inputArguments.begin(), inputArguments.end());

    const std::string videoMap = "0:" + std::to_string(probe.videoStreamIndex);
    const auto container = target.container;
    const std::string audioRate = std::to_string(audioBitrate(container, options.level));
    const auto audioEncoding = [&] {
        append(list, {"-c:a", container == VideoContainer::webm ? "libopus" : "aac", "-b:a"});
        list.push_back(audioRate);
        append(list, {"-ac", "2", "-ar", "48000"});
    };

    // The video stream is copied bit for bit, so no size, bitrate or pixel format is worked out on
    // this road.
    if (road == Road::remux) {
        append(list, {"-map"});
        list.push_back(videoMap);
        append(list, {"-map", "0:a?", "-c:v", "copy"});
        // Without audio, "-c:a copy" applies to no stream and does no harm.
        if (!probe.hasAudio || audioCopyable(container, probe.audioCodecName)) append(list, {"-c:a", "copy"});
        else audioEncoding();
        if (probe.codec() == VideoCodec::hevc) append(list, {"-tag:v", "hvc1"});
    } else {
        const std::int64_t bitrate = videoBitrate();
        // HDR is kept only for HEVC and AV1 targets, which are written with 10 bits here; H.264
        // and VP9 are written with 8.
        const bool keepHDR =
            (target.codec == VideoCodec::hevc || target.codec == VideoCodec::av1) && hdrSource(probe);
        const auto [width, height] = frameSize();

        std::string_view encoder, pixelFormat;
        std::vector<std::string> codecArguments;
        // Codec-specific options are gathered apart, because they belong after the "-c:v" and
        // "-b:v" pair that all encoders share.
        switch (target.codec) {
            case VideoCodec::h264:
                encoder = "libx264";
                pixelFormat = "yuv420p";
                append(codecArguments, {"-profile:v", "high", "-preset", kH264Preset});
                break;
            case VideoCodec::hevc:
                encoder = "libx265";
                pixelFormat = keepHDR ? "yuv420p10le" : "yuv420p";
                append(codecArguments,
                       {"-profile:v", keepHDR ? "main10" : "main", "-preset", kHEVCPreset, "-tag:v", "hvc1"});
                break;
            case VideoCodec::av1:
                encoder = "libsvtav1";
                pixelFormat = keepHDR ? "yuv420p10le" : "yuv420p";
                append(codecArguments, {"-preset", "8"});
                break;
            case VideoCodec::vp9:
                encoder = "libvpx-vp9";
                pixelFormat = "yuv420p";
                append(codecArguments, {"-maxrate"});
                codecArguments.push_back(std::to_string(3 * bitrate / 2));
                append(codecArguments, {"-bufsize"});
                codecArguments.push_back(std::to_string(2 * bitrate));
                append(codecArguments,
                       {"-deadline", "good", "-cpu-used", "4", "-row-mt", "1", "-tile-columns", "2"});
                break;
        }

        append(list, {"-map"});
        list.push_back(videoMap);
        append(list, {"-map", "0:a:0?", "-vf"});
        // The size is already final and even, so ffmpeg gets plain numbers. The format step
        // follows the scaling, which hands the encoder the pixel format its profile expects.
        list.push_back("scale=" + std::to_string(width) + ":" + std::to_string(height) +
                       ":flags=lanczos,format=" + std::string(pixelFormat));
        append(list, {"-c:v", encoder, "-b:v"});
        list.push_back(std::to_string(bitrate));
        list.insert(list.end(), codecArguments.begin(), codecArguments.end());
        append(list, {"-g"});
        // One key frame about every two seconds keeps seeking quick: 29.97 frames per second gives
        // 59.94, rounded to 60, and 25 gives 50. An unknown rate falls back to 60 frames.
        list.push_back(probe.frameRate > 0 ? std::to_string(roundedHalfAway(2 * probe.frameRate)) : "60");
        if (keepHDR) {
            append(list, {"-color_primaries", "bt2020", "-color_trc"});
            list.push_back(*probe.colorTransfer);
            append(list, {"-colorspace", "bt2020nc"});
        } else if (hdrSource(probe)) {
            append(list, {"-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709"});
        }
        if (probe.hasAudio) audioEncoding();
    }

    append(list, {"-map_metadata", "0"});
    if (removeLocation) {
        append(list, {"-metadata", "location=", "-metadata", "location-eng=", "-metadata",
                      "com.apple.quicktime.location.ISO6709=", "-metadata",
                      "com.apple.quicktime.location.accuracy.horizontal="});
    }
    if (container == VideoContainer::mov) append(list, {"-movflags", "+faststart+use_metadata_tags"});
    if (container == VideoContainer::mp4) append(list, {"-movflags", "+faststart"});

    append(list, {"-f", formatName(container)});
    // The output must come last, since ffmpeg ties the options before it to this file. The
    // explicit "-f" sets the container without regard to the path's extension.
    list.push_back(fileURL(output));
    return list;
}

}  // namespace kestrum
