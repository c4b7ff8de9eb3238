/*
 * Checks that metadata merged into a picture on the fly gives the same bytes as
 * ImageMetadata::writtenInto gives for the complete file. A tagged JPEG supplies the metadata,
 * three freshly encoded pictures supply the input, and streamed() pushes them through
 * MetadataHeadWriter at several piece sizes and collects what comes out.
 */
#include "platform/image/metadata_head_writer.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/image_fixtures.h"
#include "support/temp_dir.h"

namespace kestrum {
namespace {

using testing::TempDir;

std::vector<std::uint8_t> bytesOf(const std::filesystem::path& file) {
    const std::string text = testing::readFile(file);
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// The encoded file fed in pieces of `piece` bytes, as an encoder writes it.
std::vector<std::uint8_t> streamed(const ImageMetadata& metadata, const std::vector<std::uint8_t>& encoded,
                                   std::size_t piece) {
    std::vector<std::uint8_t> out;
    MetadataHeadWriter writer(metadata, [&](std::span<const std::uint8_t> bytes) {
        out.insert(out.end(), bytes.begin(), bytes.end());
    });
    // Ten bytes in pieces of 4 are written as 4, 4 and 2; the minimum keeps the last span inside
    // the buffer.
    for (std::size_t at = 0; at < encoded.size(); at += piece) {
        writer.write(std::span(encoded).subspan(at, std::min(piece, encoded.size() - at)));
    }
    // Called after the last write and before out is returned, so bytes handed over this late are
    // still collected.
    writer.finish();
    return out;
}

TEST(MetadataHeadWriter, StreamedFileEqualsTheWholeFileRewritten) {
    testing::startImageLibraries();
    TempDir dir;
    testing::save(testing::gradientImage(64, 48), dir / "tagged.jpg");
    testing::exiftoolWrite(dir / "tagged.jpg", {"-Make=Kestrum", "-GPSLatitude=48.8566", "-GPSLatitudeRef=N",
                                                "-IPTC:Keywords=tree", "-XMP-dc:Title=Paris"});
    const ImageMetadata metadata = ImageMetadata::read(dir / "tagged.jpg");

    // Pictures as the encoders write them, with a colour profile and the encoder's
    // own blocks before the pixel data, and the pixel data in many pieces.
    const auto profiled = testing::gradientImage(300, 200).icc_transform("srgb", vips::VImage::option()->set("embedded", true));
    testing::save(profiled, dir / "plain.jpg", "[Q=90]");
    testing::save(profiled, dir / "plain.png");
    testing::save(testing::gradientImage(300, 200), dir / "bare.png");
    for (const std::string name : {"plain.jpg", "plain.png", "bare.png"}) {
        const auto encoded = bytesOf(dir / name);
        const auto whole = metadata.writtenInto(encoded);
        // Were the rewritten file equal to the input, a writer that merely copies would pass the
        // comparison below.
        ASSERT_NE(whole, encoded) << name;
        // One-byte pieces split multi-byte fields across writes, and the last size delivers the
        // file in a single write.
        for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, encoded.size()}) {
            EXPECT_EQ(streamed(metadata, encoded, piece), whole) << name << " in pieces of " << piece;
        }
    }
}

}  // namespace
}  // namespace kestrum
