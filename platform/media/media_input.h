#pragma once

#include <filesystem>
#include <stop_token>

struct AVFormatContext;

namespace kestrum {

// A media file opened for reading with the media libraries. Only the file itself
// is read: the path goes in as a "file:" URL, only the file protocol is allowed
// and only container demuxers (kVideoDemuxers), so a crafted file (a playlist)
// cannot make the demuxer open other files. Reading stops at once when `stop` is triggered.
// The media libraries print only errors (they write to standard error).
void quietMediaLibraries();

class MediaInput {
public:
    // Throws MediaError (cannotOpen) with the library's text, and for anything
    // but a regular file (a named pipe would block the open).
    MediaInput(const std::filesystem::path& file, std::stop_token stop = {});
    ~MediaInput();
    MediaInput(const MediaInput&) = delete;
    MediaInput& operator=(const MediaInput&) = delete;

    AVFormatContext* context() const { return context_; }
    // The first video stream that is not an attached cover picture; -1 when none.
    int firstVideoStream() const;
    // The first audio stream; -1 when none.
    int firstAudioStream() const;

private:
    static int interrupted(void* opaque);

    std::stop_token stop_;
    AVFormatContext* context_ = nullptr;
};

}  // namespace kestrum
