#pragma once

#include <cstdint>
#include <span>

#include "platform/image/pixel_rows.h"

namespace kestrum {

// HEIC (x265) and AVIF (aom) through libheif, with the encoders' speed chosen for
// photos: libheif's defaults (x265 "slow") take seconds per picture for little gain.
//
// libheif and its encoders hold the whole picture: the RGB plane the rows are
// copied into as they arrive, its YCbCr form and the encoder's own frames. The rows'
// producer (the decoder) is let go once the plane holds the picture, and the plane
// once the picture is coded; the file goes to the caller's sink.
class HeifEncoder {
public:
    enum class Codec { hevc, av1 };

    struct Input {
        PixelRows pixels;                    // RGB or RGBA, with their profile
        std::span<const std::uint8_t> exif;  // TIFF structure; empty: none
    };

    // Measured on 12-megapixel photos brought to 2048 pixels at quality 80: x265's
    // "ultrafast" takes about a seventh of the time of libheif's "slow" for a file
    // about 5% smaller at the same PSNR (at these qualities the slower tools buy
    // nothing). aom speed 6 is three times as fast as speed 5 at the same size; 7 and
    // above make files twice as large.
    static constexpr const char* hevcPreset = "ultrafast";
    static constexpr int av1Speed = 6;

    // Quality 0 ... 1. `threads` bounds the encoder's own worker threads. Throws
    // ImageError (cannotWrite) with libheif's message when there is no encoder for
    // the codec or encoding fails, and what the rows and the sink throw.
    static void encode(Input input, Codec codec, double quality, int threads, const ByteSink& out);

    HeifEncoder() = delete;
};

}  // namespace kestrum
