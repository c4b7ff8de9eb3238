#include "platform/image/webp_codec.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <webp/decode.h>
#include <webp/encode.h>

namespace kestrum {
namespace {

// Rows made band by band as the encoder asks: pixel (x, y) of band c is
// `value(x, y, c)`.
template <class Value>
PixelRows generated(int width, int height, int channels, Value value) {
    PixelRows rows;
    rows.width = width;
    rows.height = height;
    rows.channels = channels;
    rows.read = [=](const PixelBandSink& sink) mutable {
        constexpr int bandRows = 64;
        const std::size_t stride = static_cast<std::size_t>(width) * channels;
        std::vector<std::uint8_t> band(stride * bandRows);
        for (int top = 0; top < height; top += bandRows) {
            const int count = std::min(bandRows, height - top);
            for (int y = 0; y < count; ++y) {
                for (int x = 0; x < width; ++x) {
                    for (int c = 0; c < channels; ++c) band[y * stride + x * channels + c] = value(x, top + y, c);
                }
            }
            sink(PixelBand{top, count, band.data(), stride});
        }
    };
    return rows;
}

std::vector<std::uint8_t> encoded(PixelRows rows, const WebPCodec::Settings& settings) {
    std::vector<std::uint8_t> bytes;
    WebPCodec::encode(std::move(rows), settings, {}, [&](std::span<const std::uint8_t> written) {
        bytes.insert(bytes.end(), written.begin(), written.end());
    });
    return bytes;
}

// In both modes, with and without an alpha chunk before the picture's (whose odd
// size takes a padding byte), the file is whole: RIFF size, chunks and pixels.
TEST(WebPCodec, WritesWholeFilesInBothModes) {
    struct Case {
        const char* name;
        bool lowMemory;
        int channels;
    };
    const Case cases[] = {
        {"default, opaque", false, 3},
        {"default, alpha", false, 4},
        {"low memory, opaque", true, 3},
        {"low memory, alpha", true, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WebPCodec::Settings settings;
        settings.quality = 90;
        settings.lowMemory = c.lowMemory;
        // Left half red, right half blue; alpha in steps of four rows, whose
        // compressed plane has an odd size.
        const auto bytes = encoded(generated(97, 61, c.channels,
                                             [](int x, int y, int band) {
                                                 if (band == 3) return static_cast<std::uint8_t>(255 - (y / 4) * 17);
                                                 const bool red = x < 48;
                                                 return static_cast<std::uint8_t>(band == (red ? 0 : 2) ? 220 : 10);
                                             }),
                                   settings);
        ASSERT_GE(bytes.size(), 30u);
        EXPECT_EQ(std::memcmp(bytes.data(), "RIFF", 4), 0);
        const std::size_t riffSize = bytes[4] | (bytes[5] << 8) | (bytes[6] << 16) | (std::size_t{bytes[7]} << 24);
        EXPECT_EQ(riffSize + 8, bytes.size());
        EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 16), c.channels == 4 ? "VP8X" : "VP8 ");
        if (c.channels == 4) {
            EXPECT_EQ(std::string(bytes.begin() + 30, bytes.begin() + 34), "ALPH");
            EXPECT_EQ(bytes[34] % 2, 1) << "the alpha chunk takes no padding byte";
        }

        int width = 0;
        int height = 0;
        std::uint8_t* rgba = WebPDecodeRGBA(bytes.data(), bytes.size(), &width, &height);
        ASSERT_NE(rgba, nullptr);
        EXPECT_EQ(width, 97);
        EXPECT_EQ(height, 61);
        const std::uint8_t* left = rgba + (30 * 97 + 10) * 4;
        const std::uint8_t* right = rgba + (30 * 97 + 80) * 4;
        EXPECT_GT(left[0], 180);
        EXPECT_LT(left[2], 60);
        EXPECT_GT(right[2], 180);
        EXPECT_LT(right[0], 60);
        EXPECT_EQ(left[3], c.channels == 4 ? 255 - 7 * 17 : 255);
        WebPFree(rgba);
    }
}

// Methods 0 to 2 code every 4x4 block of noise with its own prediction mode, so at
// 4096 x 4096 the modes overflow VP8's first partition in libwebp's low-memory mode
// (in about three seconds; lower limits don't steer these methods). The failure is
// libwebp's, and none of the headers it wrote before it reach the sink.
TEST(WebPCodec, FirstPartitionOverflowWritesNothing) {
    WebPCodec::Settings settings;
    settings.quality = 100;
    settings.method = 0;
    settings.lowMemory = true;
    std::uint32_t state = 12345;
    auto noise = [state](int, int, int) mutable {
        state = state * 1103515245U + 12345U;
        return static_cast<std::uint8_t>(state >> 16);
    };
    std::size_t written = 0;
    try {
        WebPCodec::encode(generated(4096, 4096, 3, noise), settings, {},
                          [&](std::span<const std::uint8_t> bytes) { written += bytes.size(); });
        ADD_FAILURE() << "the modes fitted the first partition";
    } catch (const WebPCodec::Failure& failure) {
        EXPECT_EQ(failure.step(), WebPCodec::Failure::Step::encode);
        EXPECT_EQ(failure.code(), VP8_ENC_ERROR_PARTITION0_OVERFLOW);
    }
    EXPECT_EQ(written, 0u);
}

}  // namespace
}  // namespace kestrum
