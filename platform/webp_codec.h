#pragma once

#include <cstdint>
#include <stdexcept>
#include <stop_token>
#include <vector>

#include "platform/rgba_pixels.h"

namespace kestrum {

// libwebp's lossy encoder over straight (not premultiplied) RGBA pixels. The file
// it makes carries no metadata.
class WebPCodec {
public:
    // The largest side libwebp accepts.
    static constexpr int maxSide = 16383;

    struct Settings {
        float quality = 75;  // libwebp's 0 ... 100
        int method = 4;      // 0 (fastest) ... 6 (smallest)
        bool sharpYuv = false;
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

    // The pixels are released as soon as libwebp holds its own copy. A stop
    // request aborts the encoder: CancelledError. Throws Failure.
    static std::vector<std::uint8_t> encode(RgbaPixels pixels, const Settings& settings, std::stop_token stop = {});

    WebPCodec() = delete;
};

}  // namespace kestrum
