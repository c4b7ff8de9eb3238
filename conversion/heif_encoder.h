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

    // x265 preset and aom speed used for every picture.
    static constexpr const char* hevcPreset = "fast";
    static constexpr int av1Speed = 7;

    // Quality 0 ... 1. `threads` bounds the encoder's own worker threads. Throws
    // std::runtime_error with libheif's message when there is no encoder for the
    // codec or encoding fails.
    static std::vector<std::uint8_t> encode(const Input& input, Codec codec, double quality, int threads);

    HeifEncoder() = delete;
};

}  // namespace kestrum
