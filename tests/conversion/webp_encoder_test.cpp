/*
 * Encodes small single-colour images to WebP and checks the bytes, the pixels read back and the
 * errors. Helpers build the pixels and save the result, which image fixtures then open to show
 * what a reader sees. Colours are compared with some slack because the encoding is lossy, while
 * alpha must match exactly. The quality scale and the removal of premultiplied alpha are also
 * tested on their own, as plain arithmetic.
 */
#include "conversion/webp_encoder.h"
#include "base/cancelled_error.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <webp/encode.h>

#include "support/image_fixtures.h"
#include "support/temp_dir.h"

namespace kestrum {
namespace {

using testing::TempDir;

// The flags are set apart from the bytes, so a test can call an image opaque whose fourth byte
// isn't 255. Rows are packed without padding, four bytes to a pixel.
RgbaPixels solid(int width, int height, std::array<std::uint8_t, 4> rgba, bool opaque, bool premultiplied = false) {
    RgbaPixels pixels;
    pixels.width = width;
    pixels.height = height;
    pixels.opaque = opaque;
    pixels.premultiplied = premultiplied;
    for (int i = 0; i < width * height; ++i) pixels.bytes.insert(pixels.bytes.end(), rgba.begin(), rgba.end());
    return pixels;
}

std::filesystem::path writeBytes(const TempDir& dir, const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const auto file = dir / name;
    testing::writeFile(file, std::string(bytes.begin(), bytes.end()));
    return file;
}

// Quality is a fraction times 100, held between 10 and 100. NaN compares false with everything, so
// it needs its own case to land on 10.
TEST(WebPEncoder, QualityMapping) {
    EXPECT_FLOAT_EQ(WebPEncoder::libwebpQuality(0.8), 80.0F);
    EXPECT_FLOAT_EQ(WebPEncoder::libwebpQuality(1.5), 100.0F);
    EXPECT_FLOAT_EQ(WebPEncoder::libwebpQuality(0.05), 10.0F);
    EXPECT_FLOAT_EQ(WebPEncoder::libwebpQuality(0.1), 10.0F);
    EXPECT_FLOAT_EQ(WebPEncoder::libwebpQuality(std::nan("")), 10.0F);
    EXPECT_FLOAT_EQ(WebPEncoder::libwebpQuality(-3), 10.0F);
}

// Each colour becomes (colour * 255 + alpha / 2) / alpha in whole numbers, at most 255. For 100 at
// alpha 128 that is 25564 / 128 = 199. Alpha 0 is left alone, which avoids a division by zero.
TEST(WebPEncoder, UnpremultiplyRule) {
    std::vector<std::uint8_t> pixels{
        64, 0, 0, 128,     // half alpha: colour doubles
        0, 0, 0, 0,        // fully transparent: untouched
        10, 20, 30, 255,   // opaque: untouched
        200, 100, 1, 128,  // above alpha: capped at 255
        1, 1, 1, 3,        // (255 + 1) / 3 = 85
    };
    WebPEncoder::unpremultiply(pixels);
    const std::vector<std::uint8_t> expected{128, 0, 0, 128, 0, 0, 0, 0, 10, 20, 30, 255, 255, 199, 2, 128, 85, 85, 85, 3};
    EXPECT_EQ(pixels, expected);
}

TEST(WebPEncoder, OpaqueImageHasNoAlphaAndNoMetadata) {
    testing::startImageLibraries();
    TempDir dir;
    // The fourth byte of an opaque image is ignored, whatever it holds.
    const auto bytes = WebPEncoder::encode(solid(32, 16, {200, 40, 40, 7}, true), 0.8);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(text.substr(0, 4), "RIFF");
    EXPECT_EQ(text.substr(8, 4), "WEBP");
    EXPECT_EQ(text.find("EXIF"), std::string::npos);
    EXPECT_EQ(text.find("XMP "), std::string::npos);
    const auto file = writeBytes(dir, "opaque.webp", bytes);
    EXPECT_EQ(testing::headerField(file, "bands"), "3");
    const auto pixel = testing::pixelAt(file, 5, 5);
    ASSERT_EQ(pixel.size(), 3u);
    EXPECT_NEAR(pixel[0], 200, 8);
}

TEST(WebPEncoder, PremultipliedAlphaIsEncodedStraight) {
    testing::startImageLibraries();
    TempDir dir;
    // Red 64 at alpha 128 is 128 once straight. Encoded as it stands it would read back near 64,
    // far outside the tolerance of 6.
    const auto bytes = WebPEncoder::encode(solid(16, 16, {64, 0, 0, 128}, false, true), 1.0);
    const auto file = writeBytes(dir, "alpha.webp", bytes);
    const auto pixel = testing::pixelAt(file, 8, 8);
    ASSERT_EQ(pixel.size(), 4u);
    EXPECT_NEAR(pixel[0], 128, 6);
    EXPECT_EQ(pixel[3], 128);

    const auto clear = writeBytes(dir, "clear.webp", WebPEncoder::encode(solid(16, 16, {0, 0, 0, 0}, false, true), 0.8));
    EXPECT_EQ(testing::pixelAt(clear, 8, 8)[3], 0);
}

TEST(WebPEncoder, Failures) {
    try {
        // One pixel too wide but a single row high, which passes the limit with a small buffer.
        WebPEncoder::encode(solid(WebPEncoder::maxSide + 1, 1, {0, 0, 0, 255}, true), 0.8);
        ADD_FAILURE() << "encoded beyond libwebp's limit";
    } catch (const WebPEncoder::EncodeError& error) {
        EXPECT_EQ(error.code(), WebPEncoder::ErrorCode::encodeFailed);
        EXPECT_EQ(error.description(), "WebP encoding failed (code " + std::to_string(VP8_ENC_ERROR_BAD_DIMENSION) + ").");
    }
    RgbaPixels truncated = solid(4, 4, {0, 0, 0, 255}, true);
    // A 4x4 image needs 64 bytes; with 10 left the encoder must refuse before reading past the
    // end, hence a setup error.
    truncated.bytes.resize(10);
    try {
        WebPEncoder::encode(truncated, 0.8);
        ADD_FAILURE() << "a short buffer was encoded";
    } catch (const WebPEncoder::EncodeError& error) {
        EXPECT_EQ(error.code(), WebPEncoder::ErrorCode::setupFailed);
        EXPECT_STREQ(error.what(), "Couldn't prepare the WebP encoder.");
    }
    // A stop is a cancellation, not an encoding failure to report.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(WebPEncoder::encode(solid(64, 64, {1, 2, 3, 255}, true), 0.8, stop.get_token()), CancelledError);
}

}  // namespace
}  // namespace kestrum
