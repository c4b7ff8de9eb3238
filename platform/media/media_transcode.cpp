/*
 * Re-encodes a movie's first video and first audio track. The calling thread reads packets and
 * hands each to the queue of its track's Pump; every Pump runs on its own thread and takes the
 * packets through decoder, filter graph and encoder to the shared MediaOutput. The header must be
 * written before the pumps start, because they read the stream time bases the muxer settled on.
 * The first error is kept in Failure, which aborts all queues so that reader and pumps end; a stop
 * request aborts them too, but counts as a cancellation. The file is finished only after all pumps
 * have been joined.
 */
#include "platform/media/media_transcode.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "base/cancelled_error.h"
#include "platform/media/media_description.h"
#include "platform/media/media_error.h"
#include "platform/media/media_input.h"
#include "platform/media/media_output.h"
#include "platform/media/video_encoding.h"

namespace kestrum {
namespace {

// The limit holds for each queue, so for each track.
constexpr std::size_t kQueuedPackets = 64;

// The library's free functions take the address of a pointer and set it to null; in these deleters
// that only changes the parameter.
struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct CodecDeleter {
    void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
};
struct GraphDeleter {
    void operator()(AVFilterGraph* graph) const { avfilter_graph_free(&graph); }
};
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;
using Codec = std::unique_ptr<AVCodecContext, CodecDeleter>;
using Graph = std::unique_ptr<AVFilterGraph, GraphDeleter>;

// Ends a conversion step with the `failed` code; the text has to name the step, since the code
// alone does not.
[[noreturn]] void fail(const std::string& text) { throw MediaError(MediaErrorCode::failed, text); }

// Never returns null, so callers use the result unchecked.
Packet newPacket() {
    Packet packet(av_packet_alloc());
    if (!packet) fail(mediaErrorText(AVERROR(ENOMEM)));
    return packet;
}

Frame newFrame() {
    Frame frame(av_frame_alloc());
    if (!frame) fail(mediaErrorText(AVERROR(ENOMEM)));
    return frame;
}

// Packets from the reader to one pump. Bounded, so a slow track holds the reader
// back instead of filling memory.
class PacketQueue {
public:
    // False when the queue was aborted.
    bool push(Packet packet) {
        std::unique_lock lock(mutex_);
        // The reader sleeps here while 64 packets are waiting. abort() has to end the wait as
        // well: a pump that failed takes no more packets, and the reader would otherwise sleep
        // forever.
        changed_.wait(lock, [&] { return aborted_ || packets_.size() < kQueuedPackets; });
        if (aborted_) return false;
        packets_.push_back(std::move(packet));
        // One condition serves both the reader waiting for room and the pump waiting for packets,
        // so all are woken and each tests its own predicate again.
        changed_.notify_all();
        return true;
    }
    // None at the end of input or when aborted.
    std::optional<Packet> pop() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return aborted_ || closed_ || !packets_.empty(); });
        // After close() the packets still queued are handed out first, and none is returned once
        // the queue is empty. After abort() none is returned at once.
        if (aborted_ || packets_.empty()) return std::nullopt;
        Packet packet = std::move(packets_.front());
        packets_.pop_front();
        changed_.notify_all();
        return packet;
    }
    // Marks the end of input; the pump still gets everything pushed before.
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }
    // Drops the queued packets and releases both sides. There is no way back: later calls of
    // push() and pop() return at once.
    void abort() {
        std::lock_guard lock(mutex_);
        aborted_ = true;
        packets_.clear();
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Packet> packets_;
    bool closed_ = false;
    bool aborted_ = false;
};

// What the pumps share: the first failure, which stops every queue.
class Failure {
public:
    // The queues are not owned and must outlive this object.
    explicit Failure(std::vector<PacketQueue*> queues) : queues_(std::move(queues)) {}
    void report(const std::string& text) {
        {
            // The lock covers only the text and the flag. It is released before stopAll(), which
            // takes each queue's own lock, so the two kinds of lock are not held together here.
            std::lock_guard lock(mutex_);
            if (text_) return;
            text_ = text;
            failed_ = true;
        }
        stopAll();
    }
    // Also used for a stop request, where no text is recorded and failed() stays false; that is
    // how the two endings are told apart.
    void stopAll() {
        for (PacketQueue* queue : queues_) queue->abort();
    }
    bool failed() const { return failed_; }
    std::string text() const {
        std::lock_guard lock(mutex_);
        return text_.value_or("unknown error");
    }

private:
    std::vector<PacketQueue*> queues_;
    mutable std::mutex mutex_;
    std::optional<std::string> text_;
    // Atomic so that the reading loop can test it for every packet without taking the lock.
    std::atomic<bool> failed_ = false;
};

// Whatever is not PQ, a missing value included, is treated as HLG.
AVColorTransferCharacteristic keptTransfer(const std::optional<std::string>& hdrTransfer) {
    return hdrTransfer == kTransferPQ ? AVCOL_TRC_SMPTE2084 : AVCOL_TRC_ARIB_STD_B67;
}

Codec openDecoder(const AVStream* stream, const char* what) {
    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!decoder) {
        const AVCodecID id = stream->codecpar->codec_id;
        fail(std::string("can't read the ") + what + " track (" +
             (id == AV_CODEC_ID_NONE ? std::string("unknown codec") : std::string("no decoder for ") + avcodec_get_name(id)) +
             ")");
    }
    Codec context(avcodec_alloc_context3(decoder));
    if (!context) fail(mediaErrorText(AVERROR(ENOMEM)));
    int result = avcodec_parameters_to_context(context.get(), stream->codecpar);
    if (result >= 0) {
        // Tells the decoder the unit of the packet timestamps it is given.
        context->pkt_timebase = stream->time_base;
        // Zero lets the library choose the number of threads.
        context->thread_count = 0;
        result = avcodec_open2(context.get(), decoder, nullptr);
    }
    if (result < 0) fail(std::string("can't read the ") + what + " track: " + mediaErrorText(result));
    return context;
}

// One track being re-encoded: its queue of packets, decoder, filters and encoder.
class Pump {
public:
    // `failure` is a reference to the caller's pointer because of the order of construction:
    // Failure needs the queues, which live inside the pumps, so it can only be made after them.
    // The pointer is still null here and must be set before run() starts.
    Pump(int index, bool isVideo, AVStream* input, int64_t startTime, Codec decoder, Codec encoder,
         AVStream* output, std::string filters, MediaOutput& writer, Failure*& failure)
        : index_(index), isVideo_(isVideo), input_(input), decoder_(std::move(decoder)),
          encoder_(std::move(encoder)), output_(output), filters_(std::move(filters)), writer_(writer),
          failure_(failure) {
        // Timestamps start at the file's start, so the output begins at zero.
        if (startTime != AV_NOPTS_VALUE) startPts_ = av_rescale_q(startTime, AV_TIME_BASE_Q, input->time_base);
    }

    PacketQueue& queue() { return queue_; }
    // The stream's number in the input file, by which the reader routes packets; index_ is the
    // pump's own number and only names its thread.
    int streamIndex() const { return input_->index; }

    // The body of the pump's thread. Exceptions end here as a report to Failure, because one that
    // left the thread function would terminate the process.
    void run(const std::function<void(double)>& progress, double duration) {
        // Linux allows 15 characters for a thread name; "transcode.0" has 11.
        const std::string name = transcodePumpThreadName(index_);
        pthread_setname_np(pthread_self(), name.c_str());
        // Only the video pump reports, so the callback runs on one thread and does not jump
        // between tracks. A duration above zero also keeps the division in decode() valid.
        progress_ = isVideo_ && duration > 0 ? &progress : nullptr;
        duration_ = duration;
        try {
            while (std::optional<Packet> packet = queue_.pop()) decode(packet->get());
            // pop() returns nothing both at the end of input and after an abort. Only the real end
            // may go on to the flush; otherwise the held frames would be encoded into a file that
            // is thrown away.
            if (failure_->failed() || stopped_) return;
            // Null means end of stream. The order follows the data, because each stage may still
            // hand frames to the next: the decoder's reordered frames go through the filters, and
            // what those release goes to the encoder.
            decode(nullptr);
            // The graph is built from the first decoded frame; a track that gave none has nothing
            // to flush.
            if (source_) filter(nullptr);
            encode(nullptr);
        } catch (const std::exception& error) {
            failure_->report(error.what());
        }
    }

    // Only sets a flag and wakes nobody. The caller aborts the queues afterwards, so a pump woken
    // by that already sees the flag.
    void stop() { stopped_ = true; }

private:
    void decode(AVPacket* packet) {
        // One packet may give no frame or several. The loop below takes out all that are ready,
        // which leaves the decoder free to accept the next packet.
        int result = avcodec_send_packet(decoder_.get(), packet);
        if (result < 0 && result != AVERROR_EOF) fail(readError(result));
        Frame frame = newFrame();
        for (;;) {
            result = avcodec_receive_frame(decoder_.get(), frame.get());
            // EAGAIN asks for the next packet, EOF says that the flush is complete.
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return;
            if (result < 0) fail(readError(result));
            // A file that starts at 1.4 seconds has a startPts_ of 126000 in a 1/90000 time base,
            // so a frame at 129003 moves to 3003.
            if (frame->best_effort_timestamp != AV_NOPTS_VALUE)
                frame->pts = frame->best_effort_timestamp - startPts_;
            if (progress_ && frame->pts != AV_NOPTS_VALUE) {
                // A pts of 900000 in 1/90000 is 10 seconds; in a 40 second movie that is 0.25.
                const double fraction = static_cast<double>(frame->pts) * av_q2d(input_->time_base) / duration_;
                if (std::isfinite(fraction)) (*progress_)(std::clamp(fraction, 0.0, 0.99));
            }
            // Built this late because the source filter needs the real size, pixel or sample
            // format and channel layout, which the first decoded frame shows.
            if (!source_) buildFilters(frame.get());
            // The filter source takes over the frame's data; the unref below clears whatever is
            // left before the frame is reused.
            filter(frame.get());
            av_frame_unref(frame.get());
        }
    }

    std::string readError(int result) const {
        return std::string("couldn't read the ") + (isVideo_ ? "video" : "audio") + ": " + mediaErrorText(result);
    }

    // Creates the two ends of the graph by hand, a source described by the first frame and a sink,
    // and lets the library parse the filters_ text between them.
    void buildFilters(const AVFrame* frame) {
        graph_.reset(avfilter_graph_alloc());
        if (!graph_) fail(mediaErrorText(AVERROR(ENOMEM)));
        char arguments[512];
        if (isVideo_) {
            // An aspect of 0 means unknown and is passed on as square pixels.
            const AVRational aspect =
                frame->sample_aspect_ratio.num > 0 ? frame->sample_aspect_ratio : AVRational{1, 1};
            // For example, a 1920x1080 frame gives "video_size=1920x1080", then the pixel format's
            // number, "time_base=1/90000" and "pixel_aspect=1/1".
            std::snprintf(arguments, sizeof arguments, "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d",
                          frame->width, frame->height, frame->format, input_->time_base.num, input_->time_base.den,
                          aspect.num, aspect.den);
        } else {
            AVChannelLayout layout{};
            // Some streams give only a number of channels. The default layout for that number is
            // used then: 2 becomes stereo, and 0 is raised to 1 and becomes mono.
            if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame->ch_layout.nb_channels == 0)
                av_channel_layout_default(&layout, std::max(frame->ch_layout.nb_channels, 1));
            else
                av_channel_layout_copy(&layout, &frame->ch_layout);
            char description[128] = {};
            av_channel_layout_describe(&layout, description, sizeof description);
            av_channel_layout_uninit(&layout);
            // The time base is the stream's and not one tick per sample, because decode() leaves
            // the timestamps in stream units.
            std::snprintf(arguments, sizeof arguments, "time_base=%d/%d:sample_rate=%d:sample_fmt=%s:channel_layout=%s",
                          input_->time_base.num, input_->time_base.den, frame->sample_rate,
                          av_get_sample_fmt_name(static_cast<AVSampleFormat>(frame->format)), description);
        }
        const char* sourceName = isVideo_ ? "buffer" : "abuffer";
        const char* sinkName = isVideo_ ? "buffersink" : "abuffersink";
        int result = avfilter_graph_create_filter(&source_, avfilter_get_by_name(sourceName), "in", arguments,
                                                  nullptr, graph_.get());
        if (result >= 0)
            result = avfilter_graph_create_filter(&sink_, avfilter_get_by_name(sinkName), "out", nullptr, nullptr,
                                                  graph_.get());
        if (result < 0) fail("can't convert the " + std::string(isVideo_ ? "video" : "audio") + ": " +
                             mediaErrorText(result));
        // The names are seen from the ends of the graph, not from the filter text: `outputs` is
        // the source's open output, which feeds the text's "in", and `inputs` is the sink's open
        // input, which takes its "out".
        AVFilterInOut* outputs = avfilter_inout_alloc();
        AVFilterInOut* inputs = avfilter_inout_alloc();
        if (outputs && inputs) {
            outputs->name = av_strdup("in");
            outputs->filter_ctx = source_;
            inputs->name = av_strdup("out");
            inputs->filter_ctx = sink_;
            result = avfilter_graph_parse_ptr(graph_.get(), filters_.c_str(), &inputs, &outputs, nullptr);
            if (result >= 0) result = avfilter_graph_config(graph_.get(), nullptr);
        } else {
            result = AVERROR(ENOMEM);
        }
        // Freed before the result is tested, because fail() throws and would skip it.
        avfilter_inout_free(&inputs);
        avfilter_inout_free(&outputs);
        if (result < 0) fail("can't convert the " + std::string(isVideo_ ? "video" : "audio") + ": " +
                             mediaErrorText(result));
        // The AAC encoder takes frames of a fixed size, so the sink regroups the samples: frames
        // of 1152 from an MP3 track come out as frames of 1024.
        if (!isVideo_) av_buffersink_set_frame_size(sink_, static_cast<unsigned>(encoder_->frame_size));
    }

    // Passes one frame in, or null for the end of the stream, and encodes every frame the graph
    // has ready.
    void filter(AVFrame* frame) {
        int result = av_buffersrc_add_frame_flags(source_, frame, 0);
        if (result < 0) fail("can't convert the frames: " + mediaErrorText(result));
        Frame filtered = newFrame();
        for (;;) {
            result = av_buffersink_get_frame(sink_, filtered.get());
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return;
            if (result < 0) fail("can't convert the frames: " + mediaErrorText(result));
            const AVRational sinkBase = av_buffersink_get_time_base(sink_);
            // Filters may change the time base. With a sink at 1/90000 and an encoder at 1/48000,
            // a pts of 180000 becomes 96000; both are 2 seconds.
            if (filtered->pts != AV_NOPTS_VALUE) filtered->pts = av_rescale_q(filtered->pts, sinkBase, encoder_->time_base);
            // Has to follow the rescaling, since durations are stored under the encoder's time,
            // and precede encode(), which may return this frame's packet at once.
            if (isVideo_) noteDuration(filtered.get(), sinkBase);
            // A decoded frame still carries the source's picture type, and the encoder would take
            // it as an order; cleared, the encoder places key frames by its own settings.
            filtered->pict_type = AV_PICTURE_TYPE_NONE;
            // Nothing of ours rides along; the HEVC encoder's wrapper would hold a
            // copy per frame and drop it when a cancelled encoder closes early.
            filtered->reordered_opaque = 0;
            encode(filtered.get());
            av_frame_unref(filtered.get());
        }
    }

    // Sends one frame, or null to drain the encoder, and writes each packet that is ready. Packets
    // may belong to earlier frames, since the encoder looks ahead and reorders.
    void encode(AVFrame* frame) {
        int result = avcodec_send_frame(encoder_.get(), frame);
        if (result < 0 && result != AVERROR_EOF) fail(writeError(result));
        Packet packet = newPacket();
        for (;;) {
            result = avcodec_receive_packet(encoder_.get(), packet.get());
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return;
            if (result < 0) fail(writeError(result));
            packet->stream_index = output_->index;
            // Filled in before the rescaling below, which converts the duration together with the
            // timestamps.
            if (isVideo_ && packet->duration <= 0) packet->duration = takeDuration(packet->pts);
            av_packet_rescale_ts(packet.get(), encoder_->time_base, output_->time_base);
            try {
                // The muxer takes the packet's data and leaves it blank for the next round.
                writer_.write(packet.get());
            } catch (const MediaError& error) {
                // Turns the writer's error into a failed conversion whose text names the step.
                fail(std::string("couldn't write the file: ") + error.what());
            }
        }
    }

    // The video encoders give their packets no duration, and the file would lose
    // the last frame's length (a one-frame video would have none). Each frame's
    // duration is kept by its time until its packet comes out: the decoded one,
    // else one frame at the nominal rate, else the one before.
    void noteDuration(const AVFrame* frame, AVRational frameBase) {
        // The time is the key under which the packet finds its duration again; without one there
        // is nothing to store.
        if (frame->pts == AV_NOPTS_VALUE) return;
        int64_t duration = 0;
        if (frame->pkt_duration > 0) duration = av_rescale_q(frame->pkt_duration, frameBase, encoder_->time_base);
        // At 30000/1001 frames per second and a 1/90000 time base, one frame is 3003 ticks.
        if (duration <= 0 && encoder_->framerate.num > 0 && encoder_->framerate.den > 0)
            duration = av_rescale_q(1, av_inv_q(encoder_->framerate), encoder_->time_base);
        if (duration <= 0) duration = lastDuration_;
        lastDuration_ = duration;
        if (duration > 0) durations_[frame->pts] = duration;
    }

    // Relies on the encoder giving the packet the pts of its frame. The entry is removed, so the
    // map holds just the frames whose packets are still to come. Zero means unknown.
    int64_t takeDuration(int64_t pts) {
        const auto found = durations_.find(pts);
        if (found == durations_.end()) return 0;
        const int64_t duration = found->second;
        durations_.erase(found);
        return duration;
    }

    std::string writeError(int result) const {
        return std::string("couldn't encode the ") + (isVideo_ ? "video" : "audio") + ": " + mediaErrorText(result);
    }

    int index_;
    bool isVideo_;
    AVStream* input_;
    Codec decoder_;
    Codec encoder_;
    AVStream* output_;
    std::string filters_;
    MediaOutput& writer_;
    Failure*& failure_;
    PacketQueue queue_;
    Graph graph_;
    // Owned by graph_, like sink_. Null until the first frame, which also serves as the sign that
    // the graph is not built yet.
    AVFilterContext* source_ = nullptr;
    AVFilterContext* sink_ = nullptr;
    // The file's start in the input stream's time base; 0 when the file names none, which leaves
    // the timestamps as they are.
    int64_t startPts_ = 0;
    const std::function<void(double)>* progress_ = nullptr;
    double duration_ = 0;
    // Set by the thread that requests the stop and read by the pump's own thread.
    std::atomic<bool> stopped_ = false;
    std::map<int64_t, int64_t> durations_;  // frame time -> duration, encoder time base
    int64_t lastDuration_ = 0;
};

// The matrix a source's samples are in, by the scaler's names: as tagged, else by
// the usual rule for untagged video (BT.709 from 720 lines up, BT.601 below).
std::string sourceMatrix(const AVCodecParameters* source) {
    switch (source->color_space) {
        case AVCOL_SPC_BT709: return "bt709";
        case AVCOL_SPC_BT470BG:
        case AVCOL_SPC_SMPTE170M: return "bt601";
        case AVCOL_SPC_FCC: return "fcc";
        case AVCOL_SPC_SMPTE240M: return "smpte240m";
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL: return "bt2020";
        // An untagged 1280x720 source counts as "bt709", a 720x576 one as "bt601". The height is
        // the stored one, before any rotation.
        default: return source->height >= 720 ? "bt709" : "bt601";
    }
}

// YUV samples in video range: no RGB source, and no full-range ("J") one.
bool isVideoRangeYUV(const AVCodecParameters* source) {
    const auto format = static_cast<AVPixelFormat>(source->format);
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    // Grey formats have fewer than three components and are refused here with RGB, so they take
    // the converting path.
    if (!descriptor || (descriptor->flags & AV_PIX_FMT_FLAG_RGB) || descriptor->nb_components < 3) return false;
    // These formats mean full range by themselves, even when the range is not tagged. An untagged
    // range in another format counts as video range.
    const bool jpeg = format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P ||
                      format == AV_PIX_FMT_YUVJ444P || format == AV_PIX_FMT_YUVJ440P || format == AV_PIX_FMT_YUVJ411P;
    return !jpeg && source->color_range != AVCOL_RANGE_JPEG;
}

// Builds the filter text for the video pump. Its last format has to match the pixel format set in
// openVideoEncoder(), and its colours the tags set there.
std::string videoFilters(const TranscodeRequest& request, const AVCodecParameters* source, int rotation,
                         FrameSize size) {
    std::string chain;
    // The picture is turned before it is scaled, so `size` is the upright size. A BT.709 source
    // turned by 90 degrees gives "transpose=clock,scale=1080:1920,format=yuv420p".
    if (rotation == 90) chain = "transpose=clock,";
    else if (rotation == 180) chain = "hflip,vflip,";
    else if (rotation == 270) chain = "transpose=cclock,";
    chain += "scale=" + std::to_string(size.width) + ":" + std::to_string(size.height);
    // Tested first, so keepHDR wins when toneMap is set as well.
    if (request.keepHDR) return chain + ",format=yuv420p10le";
    if (request.toneMap) {
        // HDR to SDR: to linear light, BT.709 primaries, a Hable curve, then BT.709
        // transfer and matrix; relabelling alone would leave a washed-out picture.
        const char* transfer = request.hdrTransfer == kTransferPQ ? "smpte2084" : "arib-std-b67";
        return chain + ",zscale=tin=" + transfer +
               ":pin=bt2020:min=bt2020nc:rin=limited:t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,"
               "tonemap=tonemap=hable:desat=0,zscale=t=bt709:m=bt709:r=limited,format=yuv420p";
    }
    // SDR is written as BT.709 in video range. A source already in it is only
    // scaled; any other is converted from the matrix it is in (the scaler would
    // read an untagged one as BT.601).
    const std::string matrix = sourceMatrix(source);
    if (matrix == "bt709" && isVideoRangeYUV(source)) return chain + ",format=yuv420p";
    // The text starts with a colon because it adds options to the scale filter that ends the
    // chain. An untagged 720x576 source gets "in_color_matrix=bt601".
    return chain + ":in_color_matrix=" + matrix + ":out_color_matrix=bt709:out_range=tv,format=yuv420p";
}

// The pixel shape of the written frame. Anamorphic video (HDV and AVCHD at
// 1440x1080, DVD) keeps its displayed shape: the source's pixel aspect, turned
// with the picture, and stretched by whatever the scaling did to each side.
// Square pixels stay square.
AVRational writtenPixelAspect(AVFormatContext* in, AVStream* input, int rotation, FrameSize size) {
    AVRational source = av_guess_sample_aspect_ratio(in, input, nullptr);
    if (source.num <= 0 || source.den <= 0 || source.num == source.den) return AVRational{1, 1};
    // Small terms keep the products below within 64 bits.
    av_reduce(&source.num, &source.den, source.num, source.den, 65535);
    const bool turned = rotation % 180 == 90;
    if (turned) std::swap(source.num, source.den);
    // The stored size as it stands after the turn, to compare with the written size, which is
    // upright too.
    const int64_t width = turned ? input->codecpar->height : input->codecpar->width;
    const int64_t height = turned ? input->codecpar->width : input->codecpar->height;
    AVRational written{1, 1};
    // 1440x1080 with 4:3 pixels scaled to 1280x720 gives 4*1440*720 over 3*1080*1280, which is
    // 1:1. Kept at 1440x1080 it stays 4:3.
    av_reduce(&written.num, &written.den, source.num * width * size.height, source.den * height * size.width,
              65535);
    return written;
}

Codec openVideoEncoder(const TranscodeRequest& request, const AVStream* input, FrameSize size,
                       AVRational pixelAspect, bool globalHeader) {
    const bool hevc = request.codec == TranscodeCodec::hevc;
    const std::string cannotWrite = std::string("can't write ") + (hevc ? "HEVC" : "H.264") + " video";
    // Chosen by name because the x264-params and x265-params options below belong to these two
    // encoders.
    const AVCodec* encoder = avcodec_find_encoder_by_name(hevc ? "libx265" : "libx264");
    if (!encoder) fail(cannotWrite);
    Codec context(avcodec_alloc_context3(encoder));
    if (!context) fail(cannotWrite);
    context->width = size.width;
    context->height = size.height;
    context->pix_fmt = request.keepHDR ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV420P;
    // With the input's time base the frame times pass through without rounding, also at a variable
    // frame rate.
    context->time_base = input->time_base;
    context->sample_aspect_ratio = pixelAspect;
    const bool knownRate = request.frameRate > 0 && std::isfinite(request.frameRate);
    // The limit leaves room for the broadcast rates: 29.97003 becomes 30000/1001. With an unknown
    // rate the field stays unset, and noteDuration() does without its second choice.
    if (knownRate) context->framerate = av_d2q(request.frameRate, 1001000);
    context->gop_size = std::max(1, request.keyFrameInterval);
    context->bit_rate = encoderVideoBitrate(request.bitrate);
    context->thread_count = 0;
    // These tags only label the stream and convert nothing; they describe what videoFilters()
    // delivers, so both have to change together.
    context->color_range = AVCOL_RANGE_MPEG;
    if (request.keepHDR) {
        context->color_primaries = AVCOL_PRI_BT2020;
        context->color_trc = keptTransfer(request.hdrTransfer);
        context->colorspace = AVCOL_SPC_BT2020_NCL;
    } else {
        context->color_primaries = AVCOL_PRI_BT709;
        context->color_trc = AVCOL_TRC_BT709;
        context->colorspace = AVCOL_SPC_BT709;
    }
    // Containers with this flag want the parameter sets in the file header. The encoder has to
    // know before it is opened, because it produces them then.
    if (globalHeader) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    if (hevc) {
        av_dict_set(&options, "preset", kHEVCPreset, 0);
        // The profile follows the pixel format: main10 for 10 bits, main for 8.
        av_dict_set(&options, "profile", request.keepHDR ? "main10" : "main", 0);
        av_dict_set(&options, "x265-params", "log-level=error", 0);
    } else {
        av_dict_set(&options, "preset", kH264Preset, 0);
        av_dict_set(&options, "profile", "high", 0);
        av_dict_set(&options, "x264-params", "cabac=1", 0);
    }
    const int result = avcodec_open2(context.get(), encoder, &options);
    // The library leaves options it did not use in the dictionary, so it is freed on success and
    // failure alike, before fail() can throw.
    av_dict_free(&options);
    if (result < 0) fail(cannotWrite + ": " + mediaErrorText(result));
    return context;
}

// Rate, sample format and stereo layout repeat the audio filter text in transcodeMedia(); the
// encoder gets its frames in just that form, so both have to agree.
Codec openAudioEncoder(const TranscodeRequest& request, bool globalHeader) {
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!encoder) fail("can't write the audio as AAC");
    Codec context(avcodec_alloc_context3(encoder));
    if (!context) fail("can't write the audio as AAC");
    context->sample_rate = 48000;
    context->sample_fmt = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&context->ch_layout, 2);
    context->bit_rate = request.audioBitrate;
    // One tick is one sample, so a frame of 1024 samples lasts 1024 ticks.
    context->time_base = AVRational{1, 48000};
    if (globalHeader) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int result = avcodec_open2(context.get(), encoder, nullptr);
    if (result < 0) fail("can't write the audio as AAC: " + mediaErrorText(result));
    return context;
}

// The encoder must be open already, because its parameter sets are copied into the stream here.
AVStream* addOutputStream(MediaOutput& writer, const AVCodecContext* encoder, const AVStream* input,
                          bool removeLocation) {
    AVStream* stream = writer.addStream();
    const int result = avcodec_parameters_from_context(stream->codecpar, encoder);
    if (result < 0) throw MediaError(MediaErrorCode::cannotWrite, mediaErrorText(result));
    // The muxer may replace this in begin(); encode() therefore rescales to the stream's value at
    // the time of writing.
    stream->time_base = encoder->time_base;
    if (encoder->codec_id == AV_CODEC_ID_HEVC) stream->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
    MediaOutput::copyMetadata(&stream->metadata, input->metadata, removeLocation);
    return stream;
}

}  // namespace

std::string transcodePumpLabel(int index) { return "kestrum.transcode." + std::to_string(index); }
std::string transcodePumpThreadName(int index) { return "transcode." + std::to_string(index); }

// Opens everything first, then runs the pumps and reads on the calling thread until they end.
// `progress` is called from the video pump's thread and must hold a function when the request's
// duration is above zero.
void transcodeMedia(const TranscodeRequest& request, const std::function<void(double)>& progress,
                    std::stop_token stop) {
    MediaInput source(request.input, stop);
    AVFormatContext* in = source.context();
    const int videoIndex = source.firstVideoStream();
    if (videoIndex < 0) fail("the file has no video track");
    const int audioIndex = source.firstAudioStream();
    AVStream* videoStream = in->streams[videoIndex];
    const MediaDescription description = MediaDescription::describe(source);
    const int rotation = description.rotation;
    const FrameSize size = request.size;
    if (size.width < 2 || size.height < 2) fail("the video's frame size is unknown");

    MediaOutput writer(request.output, request.format, stop);
    const bool globalHeader = writer.context()->oformat->flags & AVFMT_GLOBALHEADER;
    Failure* failure = nullptr;
    std::vector<std::unique_ptr<Pump>> pumps;

    Codec videoDecoder = openDecoder(videoStream, "video");
    Codec videoEncoder = openVideoEncoder(request, videoStream, size,
                                          writtenPixelAspect(in, videoStream, rotation, size), globalHeader);
    AVStream* videoOut = addOutputStream(writer, videoEncoder.get(), videoStream, request.removeLocation);
    // The stream has a pixel aspect of its own beside the one in its codec parameters; both are
    // kept equal.
    videoOut->sample_aspect_ratio = videoEncoder->sample_aspect_ratio;
    pumps.push_back(std::make_unique<Pump>(0, true, videoStream, in->start_time, std::move(videoDecoder),
                                           std::move(videoEncoder), videoOut,
                                           videoFilters(request, videoStream->codecpar, rotation, size), writer,
                                           failure));
    if (audioIndex >= 0) {
        // A track that cannot be converted fails the whole file: a video must not
        // lose its sound without a word.
        AVStream* audioStream = in->streams[audioIndex];
        Codec audioDecoder = openDecoder(audioStream, "audio");
        Codec audioEncoder = openAudioEncoder(request, globalHeader);
        AVStream* audioOut = addOutputStream(writer, audioEncoder.get(), audioStream, request.removeLocation);
        pumps.push_back(std::make_unique<Pump>(
            1, false, audioStream, in->start_time, std::move(audioDecoder), std::move(audioEncoder),
            audioOut,
            "aresample=48000,aformat=sample_fmts=fltp:sample_rates=48000:channel_layouts=stereo", writer,
            failure));
    }
    MediaOutput::copyMetadata(&writer.context()->metadata, in->metadata, request.removeLocation);
    // Decoders and encoders are open by now, so a track that cannot be converted is refused before
    // the output file is created.
    writer.begin();

    std::vector<PacketQueue*> queues;
    for (auto& pump : pumps) queues.push_back(&pump->queue());
    Failure shared(queues);
    // Fills the pointer that the pumps refer to; no thread has started yet, so none can see it
    // null.
    failure = &shared;
    {
        // Runs on the thread that requests the stop, or right here if that has already happened.
        // Declared before the threads, it stays registered until they are joined.
        std::stop_callback onStop(stop, [&] {
            for (auto& pump : pumps) pump->stop();
            shared.stopAll();
        });
        // A jthread joins when destroyed, so no pump is still running when an exception unwinds
        // past the objects it uses.
        std::vector<std::jthread> threads;
        try {
            for (auto& pump : pumps)
                threads.emplace_back(
                    [&pump, &progress, duration = request.duration] { pump->run(progress, duration); });
        } catch (...) {
            shared.stopAll();  // lets the pumps already started end before they are joined
            throw;
        }

        // Reading: every packet goes to its track's pump; the queues end with the file.
        try {
            Packet packet = newPacket();
            while (!stop.stop_requested() && !shared.failed()) {
                const int result = av_read_frame(in, packet.get());
                if (result == AVERROR_EOF) break;
                if (result < 0) {
                    // A stop request interrupts the read with an error; that is a cancellation and
                    // must not be recorded as a failure.
                    if (!stop.stop_requested()) shared.report("couldn't read the video: " + mediaErrorText(result));
                    break;
                }
                Pump* target = nullptr;
                for (auto& pump : pumps)
                    if (pump->streamIndex() == packet->stream_index) target = pump.get();
                // Packets of other streams, such as subtitles or a second audio track, are
                // dropped.
                if (!target) {
                    av_packet_unref(packet.get());
                    continue;
                }
                Packet queued = newPacket();
                // Moves the data without copying it and leaves `packet` blank for the next read.
                av_packet_move_ref(queued.get(), packet.get());
                // False means that the queues were aborted by a failure or a stop, so reading on
                // would be useless.
                if (!target->queue().push(std::move(queued))) break;
            }
        } catch (const std::exception& error) {
            // Recorded and not passed on, so that the queues are still closed and the threads
            // joined below.
            shared.report(error.what());
        }
        // Closing comes before joining: a pump waiting on an open, empty queue would never end.
        // After an abort it changes nothing.
        for (auto& pump : pumps) pump->queue().close();
        for (auto& thread : threads) thread.join();
    }
    // The stop is tested first because it can cause errors itself, such as an interrupted write,
    // and those must not hide the cancellation.
    if (stop.stop_requested()) throw CancelledError();
    if (shared.failed()) fail(shared.text());
    try {
        writer.finish();
    } catch (const MediaError& error) {
        // Finishing can be interrupted as well. In both cases the writer stays unfinished, and its
        // destructor removes the file.
        if (stop.stop_requested()) throw CancelledError();
        fail(std::string("couldn't finish the file: ") + error.what());
    }
}

}  // namespace kestrum
