#pragma once

#include <cstdint>
#include <vector>

namespace kestrum {

// 8-bit sRGB pixels, 4 bytes a pixel in the order R, G, B, A, rows of width * 4
// bytes with no padding.
struct RgbaPixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bytes;
    // Declared without alpha: the fourth byte is ignored.
    bool opaque = true;
    // Colour already multiplied by alpha (as a drawing context leaves it); libwebp
    // wants straight colour, so such pixels are un-premultiplied first.
    bool premultiplied = false;
};

}  // namespace kestrum
