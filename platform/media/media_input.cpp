/*
 * Opens a video file with libavformat and picks out its streams. The constructor does all the work
 * that can fail: it checks the file, opens it under the protocol and demuxer limits and probes the
 * streams, so a constructed object has an open context. libavformat polls the stop token through a
 * callback, which also covers later reads made on context().
 */
#include "platform/media/media_input.h"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
}

#include "platform/media/media_error.h"
#include "platform/media/media_formats.h"

namespace kestrum {

std::string mediaErrorText(int averror) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    // av_strerror fills the buffer with a generic text even for a number it does not know, so its
    // result is not needed.
    av_strerror(averror, text, sizeof text);
    return text;
}

void quietMediaLibraries() {
    // The log level belongs to the whole process; the first call sets it, and later or concurrent
    // calls change nothing.
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

MediaInput::MediaInput(const std::filesystem::path& file, std::stop_token stop) : stop_(std::move(stop)) {
    quietMediaLibraries();
    // Only a regular file: opening a named pipe would wait for a writer, beyond
    // the reach of the stop token, and a device could feed endless data.
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) throw MediaError(MediaErrorCode::cannotOpen, mediaErrorText(AVERROR(errno)));
    if (!S_ISREG(info.st_mode)) throw MediaError(MediaErrorCode::cannotOpen, "Not a regular file");
    // Allocated here rather than by avformat_open_input, so that the interrupt callback is in
    // place before the open starts reading.
    context_ = avformat_alloc_context();
    if (!context_) throw MediaError(MediaErrorCode::cannotOpen, mediaErrorText(AVERROR(ENOMEM)));
    context_->interrupt_callback = {&MediaInput::interrupted, this};
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", kVideoDemuxers, 0);
    const std::string url = "file:" + file.string();
    int result = avformat_open_input(&context_, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (result < 0) {
        // avformat_open_input frees the context on failure.
        context_ = nullptr;
        throw MediaError(MediaErrorCode::cannotOpen, mediaErrorText(result));
    }
    result = avformat_find_stream_info(context_, nullptr);
    if (result < 0) {
        // The destructor does not run when the constructor throws, so the context has to be closed
        // here.
        avformat_close_input(&context_);
        throw MediaError(MediaErrorCode::cannotOpen, mediaErrorText(result));
    }
}

MediaInput::~MediaInput() {
    if (context_) avformat_close_input(&context_);
}

int MediaInput::interrupted(void* opaque) {
    return static_cast<MediaInput*>(opaque)->stop_.stop_requested() ? 1 : 0;
}

int MediaInput::firstVideoStream() const {
    for (unsigned i = 0; i < context_->nb_streams; ++i) {
        const AVStream* stream = context_->streams[i];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            return static_cast<int>(i);
    }
    return -1;
}

int MediaInput::firstAudioStream() const {
    for (unsigned i = 0; i < context_->nb_streams; ++i)
        if (context_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return static_cast<int>(i);
    return -1;
}

}  // namespace kestrum
