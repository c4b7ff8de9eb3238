#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <stop_token>

struct AVDictionary;
struct AVFormatContext;
struct AVPacket;
struct AVStream;

namespace kestrum {

// One media file being written: MP4 ("mp4") or QuickTime ("mov"), laid out for streaming (the
// movie header in front). Until finish() succeeds the file is partial; the
// destructor then removes it, so a failed or cancelled write leaves nothing.
class MediaOutput {
public:
    // Throws MediaError (cannotWrite).
    MediaOutput(std::filesystem::path file, std::string format, std::stop_token stop = {});
    ~MediaOutput();
    MediaOutput(const MediaOutput&) = delete;
    MediaOutput& operator=(const MediaOutput&) = delete;

    AVFormatContext* context() const { return context_; }
    // Throws MediaError (cannotWrite).
    AVStream* addStream();
    // Whether the container can hold a stream of this codec (an AVCodecID).
    bool supports(int codecID) const;

    // Opens the file and writes the header. Throws MediaError (cannotWrite).
    void begin();
    // Interleaves one packet into the file; safe from several threads. The
    // packet's timestamps must be in its stream's time base. Throws MediaError.
    void write(AVPacket* packet);
    // Writes the trailer and closes the file. Throws MediaError (cannotWrite).
    void finish();

    // Copies metadata entries, leaving out the container's own bookkeeping and,
    // with `removeLocation`, every location entry.
    static void copyMetadata(AVDictionary** to, const AVDictionary* from, bool removeLocation);

private:
    static int interrupted(void* opaque);

    std::filesystem::path file_;
    std::string format_;
    std::stop_token stop_;
    AVFormatContext* context_ = nullptr;
    std::mutex writeLock_;
    bool opened_ = false;
    bool finished_ = false;
};

}  // namespace kestrum
