#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kestrum {

// HEIC (x265) and AVIF (aom) through libheif, with the encoders' speed chosen for
// photos: libheif's defaults (x265 "slow") take seconds per picture for little gain.
class HeifEncoder {
public:
    enum class Codec { hevc, av1 };

    // Interleaved 8-bit RGB or RGBA rows of width * channels bytes, no padding.
    struct Input {
        int width = 0;
        int height = 0;
        bool hasAlpha = false;
        std::span<const std::uint8_t> pixels;
        std::span<const std::uint8_t> iccProfile;  // empty: none
        std::span<const std::uint8_t> exif;        // TIFF structure; empty: none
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
    // the codec or encoding fails.
    static std::vector<std::uint8_t> encode(const Input& input, Codec codec, double quality, int threads);

    HeifEncoder() = delete;
};

}  // namespace kestrum
