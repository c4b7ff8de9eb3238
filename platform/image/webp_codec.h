#pragma once

#include <cstdint>
#include <stdexcept>
#include <stop_token>

#include "platform/image/pixel_rows.h"

namespace kestrum {

// libwebp's lossy encoder over straight (not premultiplied) RGB or RGBA rows. The
// file it makes carries no metadata.
//
// libwebp holds the whole picture: the rows are packed into its ARGB words as they
// arrive (no other copy of the picture is made), the rows' producer (the decoder) is
// let go, the words are turned into the YUV planes it encodes from and let go before
// encoding. The encoded bytes go to
// the caller's sink as they are written.
class WebPCodec {
public:
    // The largest side libwebp accepts.
    static constexpr int maxSide = 16383;

    struct Settings {
        float quality = 75;  // libwebp's 0 ... 100
        int method = 4;      // 0 (fastest) ... 6 (smallest)
        bool sharpYuv = false;
        // libwebp's low-memory mode: each macroblock is written as it is coded
        // instead of keeping the picture's tokens (a little larger file). A picture
        // whose prediction modes overflow VP8's first partition is then encoded
        // again with fewer bits for them (from method 3), and nothing reaches the
        // sink from an attempt that fails.
        bool lowMemory = false;
    };

    // Where libwebp failed: setting up (configuration, picture, import of the
    // pixels), or encoding, with libwebp's picture error code.
    class Failure : public std::runtime_error {
    public:
        enum class Step { setup, encode };
        Failure(Step step, int code);
        Step step() const { return step_; }
        int code() const { return code_; }

    private:
        Step step_;
        int code_;
    };

    // Three channels are opaque; with four, the fourth is alpha. A stop request
    // aborts the encoder: CancelledError. Throws Failure, and what the pixel rows
    // and the sink throw.
    static void encode(PixelRows pixels, const Settings& settings, std::stop_token stop, const ByteSink& out);

    WebPCodec() = delete;
};

}  // namespace kestrum
