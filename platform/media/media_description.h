#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace kestrum {

class MediaInput;

// Transfer functions as the video converter names them.
inline constexpr std::string_view kTransferHLG = "ITU_R_2100_HLG";
inline constexpr std::string_view kTransferPQ = "SMPTE_ST_2084_PQ";
inline constexpr std::string_view kTransferBT709 = "ITU_R_709_2";

// HLG or PQ: the transfer functions of HDR video.
bool isHDRTransfer(const std::optional<std::string>& transferFunction);
// A transfer function given by ffmpeg's name for it (ffprobe's "color_transfer",
// such as "arib-std-b67"), named as above; none when it is "unknown".
std::optional<std::string> transferFunctionNamed(std::string_view ffmpegName);

// What a video file holds, read once before it is converted. Every number comes
// from the file and is kept only when it is finite and in range; 0 means unknown.
struct MediaDescription {
    int videoStream = -1;  // the first video stream that is not a cover picture; -1 none
    int audioStream = -1;  // the first audio stream; -1 none
    int width = 0;         // coded size in pixels
    int height = 0;
    int rotation = 0;                // clockwise display rotation: 0, 90, 180 or 270
    float nominalFrameRate = 0;      // frames per second
    float estimatedDataRate = 0;     // video bits per second
    double duration = 0;             // seconds
    std::string codecTag;            // four-character code of the video ("avc1", "hvc1"); empty unknown
    std::optional<std::string> transferFunction;  // kTransferHLG, kTransferPQ, kTransferBT709 or another name
    std::string audioCodec;          // the library's codec name of the first audio stream

    bool hasVideo() const { return videoStream >= 0; }
    bool hasAudio() const { return audioStream >= 0; }

    // Throws MediaError when the file cannot be opened or read.
    static MediaDescription inspect(const std::filesystem::path& file, std::stop_token stop = {});
    static MediaDescription describe(const MediaInput& input);
};

}  // namespace kestrum
