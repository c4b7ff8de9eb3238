#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

namespace kestrum {

// The codecs the media layer writes.
enum class TranscodeCodec { h264, hevc };

struct FrameSize {
    int width = 0;
    int height = 0;
    bool operator==(const FrameSize&) const = default;
};

// Re-encodes a movie: the first video stream is decoded, turned upright by its
// display rotation, scaled to the requested size and written as H.264 (libx264,
// High profile, CABAC) or HEVC (libx265, Main or Main10, tagged hvc1) at an
// average bit rate with the requested key-frame interval and B-frames; colour
// is BT.709 SDR, HDR sources being tone-mapped, unless HDR is kept (BT.2020 with
// the source's HLG or PQ transfer, 10-bit). The first audio stream becomes AAC
// stereo at 48 kHz. Metadata is carried over, without location entries when asked.
//
// Steps: set-up (decoders, encoders, the output's header) on the calling thread,
// which then reads packets and hands each to its track's pump; one pump thread per
// track ("transcode.<index>", for the track queue "kestrum.transcode.<index>")
// decodes, filters, encodes and writes; the first pump that fails stops the rest.
// A stop request ends reading and the pumps at once. The output is either finished
// or removed.
struct TranscodeRequest {
    std::filesystem::path input;
    std::filesystem::path output;
    std::string format = "mp4";  // the muxer: "mp4" or "mov"
    TranscodeCodec codec = TranscodeCodec::h264;
    FrameSize size;                          // the written frame, upright; even sides
    bool keepHDR = false;                    // only for hevc
    bool toneMap = false;                    // an HDR source written as BT.709 SDR
    std::optional<std::string> hdrTransfer;  // the source's transfer function (MediaDescription naming)
    std::int64_t bitrate = 0;                // bits per second
    std::int64_t audioBitrate = 192000;
    float frameRate = 0;                     // 0 or less when unknown
    int keyFrameInterval = 60;               // frames between key frames at the most
    double duration = 0;                     // seconds; for progress only
    bool removeLocation = false;
};

// The name of track `index`'s pump: "kestrum.transcode.<index>"; its thread is
// named "transcode.<index>" (thread names hold at most 15 bytes).
std::string transcodePumpLabel(int index);
std::string transcodePumpThreadName(int index);

// Progress 0 ... 0.99 comes from the video pump's thread; the caller reports
// completion. Throws MediaError (cannotOpen and cannotWrite for set-up, failed for
// a step that went wrong) and CancelledError.
void transcodeMedia(const TranscodeRequest& request, const std::function<void(double)>& progress,
                    std::stop_token stop);

}  // namespace kestrum
