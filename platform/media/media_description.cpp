/*
 * Reads the streams and container data that libavformat has opened and reduces them to plain,
 * range-checked values. describe takes the stream choice from MediaInput, fills the audio fields
 * first and goes on to the picture only when there is a video stream. The small helpers turn
 * implausible numbers into 0, and the transfer names they yield are the ones isHDRTransfer
 * compares.
 */
#include "platform/media/media_description.h"

#include <cmath>
#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
}

#include "platform/media/media_input.h"

namespace kestrum {
namespace {

int sizeOrUnknown(int value) { return value > 0 && value <= 65536 ? value : 0; }

// The sign test comes before the division, so 0/0 gives 0. The limit itself is excluded: with
// 1000, 30000/1001 gives about 29.97 while 90000/1 counts as unknown.
float rateOrUnknown(AVRational rate, double limit) {
    if (rate.num <= 0 || rate.den <= 0) return 0;
    const double value = av_q2d(rate);
    return std::isfinite(value) && value > 0 && value < limit ? static_cast<float>(value) : 0;
}

// Clockwise degrees, snapped to a quarter turn; anything else counts as none.
int rotationOf(const AVStream* stream) {
    const auto* matrix =
        reinterpret_cast<const int32_t*>(av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
    if (!matrix) return 0;
    const double counterClockwise = av_display_rotation_get(matrix);
    if (!std::isfinite(counterClockwise)) return 0;
    // The library reports counter-clockwise degrees, hence the sign change. A reading of 90
    // becomes -90, then 270, which is quarter 3.
    double clockwise = std::fmod(-counterClockwise, 360.0);
    if (clockwise < 0) clockwise += 360;
    const long quarter = std::lround(clockwise / 90.0);
    // One degree of tolerance absorbs rounding in the matrix; 45 degrees is dropped. A clockwise
    // 359.5 rounds to quarter 4, which the modulo below turns into 0.
    if (std::fabs(clockwise - static_cast<double>(quarter) * 90.0) > 1.0) return 0;
    return static_cast<int>((quarter % 4) * 90);
}

// The first character is in the lowest byte: 0x31637661 gives "avc1".
std::string fourCC(uint32_t tag) {
    std::string text;
    for (int i = 0; i < 4; ++i) text.push_back(static_cast<char>((tag >> (8 * i)) & 0xff));
    return text;
}

// The sample-entry code when the container names one (MP4, QuickTime); otherwise
// the code those containers would use for the codec.
std::string codecTagOf(const AVCodecParameters* parameters) {
    const uint32_t tag = parameters->codec_tag;
    // A tag counts as a name only if it is not zero and its four bytes are printable ASCII;
    // otherwise the codec decides.
    bool printable = tag != 0;
    for (int i = 0; i < 4 && printable; ++i) {
        const unsigned char c = (tag >> (8 * i)) & 0xff;
        printable = c >= 0x20 && c < 0x7f;
    }
    if (printable) return fourCC(tag);
    switch (parameters->codec_id) {
        case AV_CODEC_ID_H264: return "avc1";
        case AV_CODEC_ID_HEVC: return "hvc1";
        case AV_CODEC_ID_AV1: return "av01";
        case AV_CODEC_ID_VP9: return "vp09";
        default: return {};
    }
}

std::optional<std::string> transferOf(AVColorTransferCharacteristic transfer) {
    switch (transfer) {
        case AVCOL_TRC_ARIB_STD_B67: return std::string(kTransferHLG);
        case AVCOL_TRC_SMPTE2084: return std::string(kTransferPQ);
        case AVCOL_TRC_BT709: return std::string(kTransferBT709);
        case AVCOL_TRC_UNSPECIFIED:
        case AVCOL_TRC_RESERVED:
        case AVCOL_TRC_RESERVED0: return std::nullopt;
        // Other known transfers keep the library's own name, so they are told apart from an
        // unspecified one, which has no value.
        default: {
            const char* name = av_color_transfer_name(transfer);
            return name ? std::optional<std::string>(name) : std::nullopt;
        }
    }
}

double secondsOrUnknown(double value) { return std::isfinite(value) && value > 0 && value < 1e9 ? value : 0; }

}  // namespace

MediaDescription MediaDescription::inspect(const std::filesystem::path& file, std::stop_token stop) {
    // The input closes when this returns; the description holds only copies of what it read.
    const MediaInput input(file, std::move(stop));
    return describe(input);
}

MediaDescription MediaDescription::describe(const MediaInput& input) {
    const AVFormatContext* context = input.context();
    MediaDescription description;
    description.videoStream = input.firstVideoStream();
    description.audioStream = input.firstAudioStream();
    if (context->duration != AV_NOPTS_VALUE)
        description.duration = secondsOrUnknown(static_cast<double>(context->duration) / AV_TIME_BASE);
    if (description.hasAudio()) {
        const AVCodecParameters* audio = context->streams[description.audioStream]->codecpar;
        if (const char* name = avcodec_get_name(audio->codec_id)) description.audioCodec = name;
    }
    if (!description.hasVideo()) return description;

    const AVStream* stream = context->streams[description.videoStream];
    const AVCodecParameters* parameters = stream->codecpar;
    description.width = sizeOrUnknown(parameters->width);
    description.height = sizeOrUnknown(parameters->height);
    description.rotation = rotationOf(stream);
    description.nominalFrameRate = rateOrUnknown(stream->avg_frame_rate, 1000);
    // The average rate is preferred; the stream's base rate fills in only when the average is
    // missing or out of range.
    if (description.nominalFrameRate == 0) description.nominalFrameRate = rateOrUnknown(stream->r_frame_rate, 1000);
    if (parameters->bit_rate > 0 && parameters->bit_rate < (int64_t{1} << 40))
        description.estimatedDataRate = static_cast<float>(parameters->bit_rate);
    // Used when the container gave no usable duration. Stream durations count time_base ticks:
    // 900000 ticks of 1/90000 are 10 seconds.
    if (description.duration == 0 && stream->duration != AV_NOPTS_VALUE)
        description.duration = secondsOrUnknown(static_cast<double>(stream->duration) * av_q2d(stream->time_base));
    description.codecTag = codecTagOf(parameters);
    description.transferFunction = transferOf(parameters->color_trc);
    return description;
}

bool isHDRTransfer(const std::optional<std::string>& transferFunction) {
    // An absent transfer function equals neither name, so it counts as not HDR.
    return transferFunction == kTransferHLG || transferFunction == kTransferPQ;
}

std::optional<std::string> transferFunctionNamed(std::string_view ffmpegName) {
    // Copied into a string because the library wants a terminated name, which a string_view does
    // not promise. A name it does not know is returned unchanged.
    const int transfer = av_color_transfer_from_name(std::string(ffmpegName).c_str());
    if (transfer < 0) return std::string(ffmpegName);
    return transferOf(static_cast<AVColorTransferCharacteristic>(transfer));
}

}  // namespace kestrum
