/*
 * Turns a finished VideoPlan and the probe's facts into the words of one ffmpeg command line;
 * nothing is run here. ffmpeg applies options to the file named after them, so the order is fixed:
 * general options, the input with its own limits, the stream and codec choices, metadata and
 * container flags, and the output path last. A remux copies the video stream, while a transcode
 * picks encoder settings by target codec. Both share one audio encoding step, used when the sound
 * cannot be copied or is being re-encoded with the picture.
 */
#include "conversion/ffmpeg_arguments.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string_view>

#include "platform/media/media_formats.h"
#include "platform/media/video_encoding.h"

namespace kestrum {

namespace {

// Tells whether the container's list holds the probed audio codec, so that a remux may copy the
// sound. An unknown codec counts as not copyable and gets re-encoded. For example, "opus" passes
// for mp4 and webm but not for mov, and "pcm_s16le" passes for mov alone.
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

// Each view is copied into a string of its own, so the items need to live only for the duration of
// the call.
void append(std::vector<std::string>& list, std::initializer_list<std::string_view> items) {
    for (auto item : items) list.emplace_back(item);
}

// "-metadata KEY=" removes KEY; a key with "=" in it cannot be named that way.
bool clearable(const std::string& key) { return key.find('=') == std::string::npos; }

// The metadata of the input is kept. With location removal, every location key of
// the file and of its streams is cleared: the four that every such file may carry,
// then the others the probe found (other languages, place names, per stream).
// Where a key cannot be named, that scope's metadata is dropped whole instead.
void appendMetadata(std::vector<std::string>& list, bool removeLocation, const FFmpegProbe& probe) {
    static constexpr std::array<std::string_view, 4> usualKeys{
        "location", "location-eng", "com.apple.quicktime.location.ISO6709",
        "com.apple.quicktime.location.accuracy.horizontal"};
    // With no location keys found, all_of over the empty list is true and the file's metadata
    // stays. One key containing "=" is enough to switch to "-1", which copies none of the
    // file-level metadata.
    const bool keepFile = !removeLocation || std::all_of(probe.locationKeys.begin(), probe.locationKeys.end(), clearable);
    append(list, {"-map_metadata", keepFile ? "0" : "-1"});
    if (!removeLocation) return;
    // These four are cleared even if the probe did not report them; an empty value makes ffmpeg
    // delete the key.
    for (const auto key : usualKeys) list.insert(list.end(), {"-metadata", std::string(key) + "="});
    for (const auto& key : probe.locationKeys) {
        // Keys already cleared above are skipped. A found "location-fra" adds "-metadata" and
        // "location-fra=", whereas a found "location" adds nothing more.
        if (clearable(key) && std::find(usualKeys.begin(), usualKeys.end(), key) == usualKeys.end())
            list.insert(list.end(), {"-metadata", key + "="});
    }
    // One stream key that cannot be named drops the metadata of all streams, which makes clearing
    // the other stream keys one by one needless, hence the early return.
    if (!std::all_of(probe.streamLocationKeys.begin(), probe.streamLocationKeys.end(), clearable)) {
        append(list, {"-map_metadata:s", "-1"});
        return;
    }
    // A specifier of "s" without an index addresses every output stream, so it does not matter
    // which stream carried the key.
    for (const auto& key : probe.streamLocationKeys) list.insert(list.end(), {"-metadata:s", key + "="});
}

// ffmpeg reads a path as a URL: "file:" keeps a name with a colon a file name,
// and the input may open nothing but files.
std::string fileURL(const std::filesystem::path& path) {
    return "file:" + std::filesystem::absolute(path).string();
}

}  // namespace

std::vector<std::string> ffmpegInputArguments(const std::filesystem::path& input) {
    // Both whitelists are input options and must stand before "-i" to apply to this file.
    return {"-protocol_whitelist", "file", "-format_whitelist", kVideoDemuxers, "-i", fileURL(input)};
}

std::vector<std::string> ffmpegArguments(const VideoPlan& plan, const FFmpegProbe& probe,
                                         const std::filesystem::path& input, const std::filesystem::path& output) {
    std::vector<std::string> list;
    // "-nostdin" keeps ffmpeg from waiting for keys and "-y" from asking before it overwrites.
    // Progress goes to standard output as key=value lines, and the error log level leaves standard
    // error to real errors, whose last line can serve as the failure text.
    append(list, {"-hide_banner", "-nostdin", "-y", "-loglevel", "error", "-progress", "pipe:1", "-nostats"});
    const auto inputArguments = ffmpegInputArguments(input);
    list.insert(list.end(), inputArguments.begin(), inputArguments.end());

    const std::string videoMap = "0:" + std::to_string(probe.videoStreamIndex);
    const auto container = plan.target.container;
    const std::string audioRate = std::to_string(plan.audioBitrate);
    // Appends to the list at the moment it is called, so each road must call it only after its
    // "-map" and video options are in place. The sound becomes 48 kHz stereo, as Opus in WebM and
    // as AAC elsewhere.
    const auto audioEncoding = [&] {
        append(list, {"-c:a", container == VideoContainer::webm ? "libopus" : "aac", "-b:a"});
        list.push_back(audioRate);
        append(list, {"-ac", "2", "-ar", "48000"});
    };

    if (plan.road == VideoPlan::Road::remux) {
        append(list, {"-map"});
        list.push_back(videoMap);
        // The "?" makes the mapping optional, so a silent video does not fail. All audio tracks
        // are taken here, while a transcode takes only the first.
        append(list, {"-map", "0:a?", "-c:v", "copy"});
        if (!probe.hasAudio || audioCopyable(container, probe.audioCodecName)) append(list, {"-c:a", "copy"});
        else audioEncoding();
        // Marks HEVC as "hvc1", the tag Apple's players expect, instead of ffmpeg's default
        // "hev1".
        if (probe.codec() == VideoCodec::hevc) append(list, {"-tag:v", "hvc1"});
    } else {
        // Keeps a plan that asks for no conversion from being encoded, and guards the dereference
        // of writtenSize below.
        if (plan.road != VideoPlan::Road::transcode || !plan.writtenSize)
            throw std::logic_error("ffmpeg arguments need a remux or a transcode of a known size");
        const std::int64_t bitrate = plan.videoBitrate;
        const bool keepHDR = plan.keepHDR;
        const auto [width, height] = *plan.writtenSize;

        std::string_view encoder, pixelFormat;
        std::vector<std::string> codecArguments;
        switch (plan.target.codec) {
            case VideoCodec::h264:
                encoder = "libx264";
                pixelFormat = "yuv420p";
                append(codecArguments, {"-profile:v", "high", "-preset", kH264Preset});
                break;
            case VideoCodec::hevc:
                encoder = "libx265";
                // HDR needs 10 bits per sample, so the pixel format and the "main10" profile must
                // change together.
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
                // Peak rate of one and a half times the average and a buffer of twice the average:
                // 4000000 gives 6000000 and 8000000. Multiplying before dividing loses less to
                // integer rounding.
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
        list.push_back("scale=" + std::to_string(width) + ":" + std::to_string(height) +
                       ":flags=lanczos,format=" + std::string(pixelFormat));
        append(list, {"-c:v", encoder, "-b:v"});
        list.push_back(std::to_string(bitrate));
        list.insert(list.end(), codecArguments.begin(), codecArguments.end());
        append(list, {"-g"});
        list.push_back(std::to_string(plan.keyFrameInterval));
        if (keepHDR) {
            append(list, {"-color_primaries", "bt2020", "-color_trc"});
            // The source's own transfer name is passed on; without one the HLG name stands in, so
            // that kept HDR is still labelled as such.
            list.push_back(probe.colorTransfer.value_or("arib-std-b67"));
            append(list, {"-colorspace", "bt2020nc"});
        } else if (plan.toneMap) {
            append(list, {"-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709"});
        }
        if (probe.hasAudio) audioEncoding();
    }

    appendMetadata(list, plan.removeLocation, probe);
    // "faststart" moves the index to the front of the file, so playback can begin before it is
    // fully loaded. For mov, "use_metadata_tags" also lets keys be written that the muxer would
    // otherwise drop. WebM has another muxer and gets neither.
    if (container == VideoContainer::mov) append(list, {"-movflags", "+faststart+use_metadata_tags"});
    if (container == VideoContainer::mp4) append(list, {"-movflags", "+faststart"});

    append(list, {"-f", formatName(container)});
    list.push_back(fileURL(output));
    return list;
}

}  // namespace kestrum
