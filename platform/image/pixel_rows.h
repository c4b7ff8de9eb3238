#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace kestrum {

// A band of interleaved 8-bit pixel rows: `rows` rows starting at row `top`, each
// width * channels bytes long and `stride` bytes after the one before.
struct PixelBand {
    int top = 0;
    int rows = 0;
    const std::uint8_t* data = nullptr;
    std::size_t stride = 0;

    const std::uint8_t* row(int index) const { return data + static_cast<std::size_t>(index) * stride; }
};

using PixelBandSink = std::function<void(const PixelBand&)>;

// A picture handed to an encoder a band of rows at a time, top to bottom, so that
// the decoder never holds a second copy of what the encoder holds.
struct PixelRows {
    int width = 0;
    int height = 0;
    int channels = 0;                     // 3 (RGB) or 4 (RGBA, alpha not premultiplied)
    std::vector<std::uint8_t> iccProfile;  // empty: sRGB
    // Calls the sink for every band, in order; may be called once. Throws what the
    // sink throws, and the producer's own errors.
    std::function<void(const PixelBandSink&)> read;
};

// Encoded bytes as an encoder produces them, in order.
using ByteSink = std::function<void(std::span<const std::uint8_t>)>;

}  // namespace kestrum
