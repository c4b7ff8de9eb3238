/*
 * Copies the packets of selected streams from a MediaInput to a MediaOutput, changing only their
 * timestamps and stream numbers. The output streams are set up first, then the header is written,
 * then one loop reads, shifts, rescales and writes each packet. A table from input stream to
 * output stream decides which packets are kept. When anything throws, the local MediaOutput is
 * destroyed unfinished and removes its file.
 */
#include "platform/media/media_remux.h"

#include <algorithm>
#include <cmath>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "base/cancelled_error.h"
#include "platform/media/media_error.h"
#include "platform/media/media_input.h"
#include "platform/media/media_output.h"

namespace kestrum {
namespace {

struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

void copyStream(const AVStream* from, AVStream* to, bool removeLocation) {
    int result = avcodec_parameters_copy(to->codecpar, from->codecpar);
    if (result < 0) throw MediaError(MediaErrorCode::cannotWrite, mediaErrorText(result));
    // Let the muxer pick the sample entry; HEVC is tagged hvc1 (parameter sets in
    // the header), the form that players on every platform accept.
    to->codecpar->codec_tag = 0;
    if (from->codecpar->codec_id == AV_CODEC_ID_HEVC) to->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
    // Only a proposal: the muxer may choose another time base when the header is written, which is
    // why packets are rescaled to the stream's value read after begin().
    to->time_base = from->time_base;
    to->disposition = from->disposition;
    to->avg_frame_rate = from->avg_frame_rate;
    to->r_frame_rate = from->r_frame_rate;
    to->sample_aspect_ratio = from->sample_aspect_ratio;
    MediaOutput::copyMetadata(&to->metadata, from->metadata, removeLocation);
    // Side data carries the display rotation, HDR mastering data and the like.
    for (int i = 0; i < from->nb_side_data; ++i) {
        const AVPacketSideData& side = from->side_data[i];
        uint8_t* copy = av_stream_new_side_data(to, side.type, side.size);
        if (!copy) throw MediaError(MediaErrorCode::cannotWrite, mediaErrorText(AVERROR(ENOMEM)));
        std::copy_n(side.data, side.size, copy);
    }
}

}  // namespace

void remuxMedia(const std::filesystem::path& input, const std::filesystem::path& output,
                const std::string& format, bool removeLocation, const std::function<void(double)>& progress,
                std::stop_token stop) {
    MediaInput source(input, stop);
    AVFormatContext* in = source.context();
    // Video goes first, so it becomes output stream 0 whatever its place in the input.
    std::vector<int> selected;
    if (const int video = source.firstVideoStream(); video >= 0) selected.push_back(video);
    for (unsigned i = 0; i < in->nb_streams; ++i)
        if (in->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) selected.push_back(static_cast<int>(i));

    MediaOutput target(output, format, stop);
    // Input stream number to output stream number; -1 marks a stream that is not copied.
    std::vector<int> outputIndex(in->nb_streams, -1);
    for (const int index : selected) {
        const AVStream* from = in->streams[index];
        if (!target.supports(from->codecpar->codec_id))
            throw MediaError(MediaErrorCode::notSupported,
                             std::string(avcodec_get_name(from->codecpar->codec_id)) + " can't go into this container");
        AVStream* to = target.addStream();
        copyStream(from, to, removeLocation);
        outputIndex[index] = to->index;
    }
    MediaOutput::copyMetadata(&target.context()->metadata, in->metadata, removeLocation);
    target.begin();

    // Seconds, from libavformat's microseconds: 12500000 becomes 12.5. Zero means unknown and
    // turns progress off.
    const double duration =
        in->duration > 0 && in->duration != AV_NOPTS_VALUE ? static_cast<double>(in->duration) / AV_TIME_BASE : 0;
    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    if (!packet) throw MediaError(MediaErrorCode::cannotRead, mediaErrorText(AVERROR(ENOMEM)));
    for (;;) {
        if (stop.stop_requested()) throw CancelledError();
        const int result = av_read_frame(in, packet.get());
        if (result == AVERROR_EOF) break;
        // Tested again because a stop request makes the blocked read return an error, which must
        // be reported as a cancellation and not as an unreadable file.
        if (stop.stop_requested()) throw CancelledError();
        if (result < 0) throw MediaError(MediaErrorCode::cannotRead, mediaErrorText(result));
        // MPEG-TS and FLV can add streams while being read; those are not copied.
        const int from = packet->stream_index;
        const int to = from >= 0 && static_cast<std::size_t>(from) < outputIndex.size() ? outputIndex[from] : -1;
        if (to < 0) {
            av_packet_unref(packet.get());
            continue;
        }
        const AVRational fromBase = in->streams[from]->time_base;
        // The copy starts at time zero, as ffmpeg's stream copy writes it: an
        // MPEG-TS clip may start an hour into its clock, and the output would
        // otherwise last that hour longer.
        if (in->start_time != AV_NOPTS_VALUE) {
            // For example, a start of 3600000000 microseconds in a 1/90000 time base is an offset
            // of 324000000. Both timestamps move by the same amount, so their distance, which
            // carries the frame reordering, is kept.
            const int64_t offset = av_rescale_q(in->start_time, AV_TIME_BASE_Q, fromBase);
            if (packet->pts != AV_NOPTS_VALUE) packet->pts -= offset;
            if (packet->dts != AV_NOPTS_VALUE) packet->dts -= offset;
        }
        if (duration > 0 && packet->dts != AV_NOPTS_VALUE && progress) {
            // With a 1/90000 time base and a 20 second file, a dts of 450000 is 5 seconds, so
            // 0.25. A slightly negative dts is clamped to 0.
            const double fraction = static_cast<double>(packet->dts) * av_q2d(fromBase) / duration;
            if (std::isfinite(fraction)) progress(std::clamp(fraction, 0.0, 0.99));
        }
        packet->stream_index = to;
        // A dts of 3003 in 1/90000 becomes 1001 if the muxer settled on 1/30000.
        av_packet_rescale_ts(packet.get(), fromBase, target.context()->streams[to]->time_base);
        // The byte position refers to the source file and means nothing in the output.
        packet->pos = -1;
        target.write(packet.get());  // takes the packet's reference
    }
    // A stop that came with the last packet still cancels; without this check the file would be
    // completed and kept.
    if (stop.stop_requested()) throw CancelledError();
    target.finish();
}

}  // namespace kestrum
