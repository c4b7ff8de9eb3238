/*
 * Writes one media file through libavformat's muxer. The order of calls is fixed: add the streams
 * and metadata, begin() to open the file and write the header, write() for the packets, then
 * finish(). Two flags tell the destructor what is left to do: opened_ says that a file exists at
 * the path, finished_ that it is complete. Writes and the finish share a lock, because several
 * threads may deliver packets.
 */
#include "platform/media/media_output.h"

#include <string>
#include <string_view>
#include <system_error>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include "platform/media/media_error.h"
#include "platform/media/media_input.h"
#include "platform/media/media_metadata.h"

namespace kestrum {
namespace {

// Entries that describe the source container rather than the movie.
bool isContainerBookkeeping(std::string_view key) {
    return key == "major_brand" || key == "minor_version" || key == "compatible_brands" || key == "encoder";
}

}  // namespace

MediaOutput::MediaOutput(std::filesystem::path file, std::string format, std::stop_token stop)
    : file_(std::move(file)), format_(std::move(format)), stop_(std::move(stop)) {
    quietMediaLibraries();
    const int result = avformat_alloc_output_context2(&context_, nullptr, format_.c_str(), nullptr);
    if (result < 0 || !context_) throw MediaError(MediaErrorCode::cannotWrite, mediaErrorText(result));
    context_->interrupt_callback = {&MediaOutput::interrupted, this};
}

MediaOutput::~MediaOutput() {
    if (context_) {
        // After finish() pb is already null, and closing it again does nothing.
        if (opened_) avio_closep(&context_->pb);
        avformat_free_context(context_);
    }
    // opened_ stays false when avio_open2 fails, so whatever was at that path before is not
    // deleted.
    if (opened_ && !finished_) {
        std::error_code ignored;
        std::filesystem::remove(file_, ignored);
    }
}

int MediaOutput::interrupted(void* opaque) {
    return static_cast<MediaOutput*>(opaque)->stop_.stop_requested() ? 1 : 0;
}

AVStream* MediaOutput::addStream() {
    AVStream* stream = avformat_new_stream(context_, nullptr);
    if (!stream) throw MediaError(MediaErrorCode::cannotWrite, mediaErrorText(AVERROR(ENOMEM)));
    return stream;
}

bool MediaOutput::supports(int codecID) const {
    // The query gives 1 for yes, 0 for no and a negative number when it cannot tell; only a clear
    // yes counts.
    return avformat_query_codec(context_->oformat, static_cast<AVCodecID>(codecID), FF_COMPLIANCE_NORMAL) == 1;
}

void MediaOutput::begin() {
    const std::string url = "file:" + file_.string();
    // The muxer reopens the file by this name to move the movie header in front.
    context_->url = av_strdup(url.c_str());
    if (!context_->url) throw MediaError(MediaErrorCode::cannotWrite, mediaErrorText(AVERROR(ENOMEM)));
    int result = avio_open2(&context_->pb, url.c_str(), AVIO_FLAG_WRITE, &context_->interrupt_callback, nullptr);
    if (result < 0) throw MediaError(MediaErrorCode::cannotWrite, mediaErrorText(result));
    // Set before the header is written, so that a failure there still closes and removes the file.
    opened_ = true;
    AVDictionary* options = nullptr;
    // QuickTime keeps the source's metadata keys (such as the capture date) as
    // written; both get the movie header in front for playback while downloading.
    av_dict_set(&options, "movflags",
                format_ == "mov" ? "+faststart+use_metadata_tags" : "+faststart", 0);
    result = avformat_write_header(context_, &options);
    av_dict_free(&options);
    if (result < 0) throw MediaError(MediaErrorCode::cannotWrite, mediaErrorText(result));
}

void MediaOutput::write(AVPacket* packet) {
    std::lock_guard lock(writeLock_);
    const int result = av_interleaved_write_frame(context_, packet);
    if (result < 0) throw MediaError(MediaErrorCode::cannotWrite, mediaErrorText(result));
}

void MediaOutput::finish() {
    std::lock_guard lock(writeLock_);
    // A null packet flushes what the muxer still holds back for interleaving; this has to come
    // before the trailer.
    int result = av_interleaved_write_frame(context_, nullptr);
    if (result >= 0) result = av_write_trailer(context_);
    // The file is closed even after an error, and the close has its own result: buffered bytes may
    // reach the disk only now, so a full disk can show up this late.
    const int closed = avio_closep(&context_->pb);
    if (result < 0) throw MediaError(MediaErrorCode::cannotWrite, mediaErrorText(result));
    if (closed < 0) throw MediaError(MediaErrorCode::cannotWrite, mediaErrorText(closed));
    finished_ = true;
}

void MediaOutput::copyMetadata(AVDictionary** to, const AVDictionary* from, bool removeLocation) {
    const AVDictionaryEntry* entry = nullptr;
    // The previous entry goes back in, so each call continues after it; null ends the loop.
    while ((entry = av_dict_get(from, "", entry, AV_DICT_IGNORE_SUFFIX))) {
        if (isContainerBookkeeping(entry->key)) continue;
        if (removeLocation && isLocationMetadataKey(entry->key)) continue;
        av_dict_set(to, entry->key, entry->value, 0);
    }
}

}  // namespace kestrum
