/*
 * Writes the metadata of a tagged JPEG into finished TIFF files, then reads tags and pixels back.
 * The fixture prepares that metadata before each test; it goes into an LZW file from the encoder
 * and into a hand-built big-endian one, where tags must arrive while structure and pixels stay.
 * The last test expects ImageError for a PNG and for tags in the other byte order, with the
 * target's bytes unchanged.
 */
#include "platform/image/tiff_tag_graft.h"

#include <gtest/gtest.h>

#include "platform/image/image_error.h"
#include "platform/image/image_metadata.h"
#include "support/image_fixtures.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace kestrum {
namespace {

using testing::exifValue;
using testing::pixelAt;
using testing::readFile;
using testing::TempDir;

// An uncompressed 8 x 4 grey TIFF in big-endian order, each pixel x * 16 + y.
std::string bigEndianTiff() {
    auto be16 = [](unsigned v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v)}; };
    auto be32 = [&](unsigned v) { return be16(v >> 16) + be16(v & 0xFFFF); };
    auto entry = [&](unsigned tag, unsigned type, unsigned value) {
        // A directory entry takes 12 bytes: tag, type, count and a 4-byte value field. A SHORT
        // (type 3) fills the first two bytes of that field, so the zeros have to follow it and not
        // precede it.
        return be16(tag) + be16(type) + be32(1) + (type == 3 ? be16(value) + be16(0) : be32(value));
    };
    std::string pixels;
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 8; ++x) pixels.push_back(static_cast<char>(x * 16 + y));
    }
    // The directory starts at offset 40, after the 8-byte header and the 32 pixel bytes.
    std::string tiff = "MM" + be16(42) + be32(8 + 32);
    tiff += pixels;
    tiff += be16(8);
    // Entries stand in ascending tag order, as TIFF requires, and their number must match the 8
    // written before them. Tag 273 puts the single strip at offset 8, and 279 gives its length, 8
    // * 4 = 32.
    tiff += entry(256, 3, 8) + entry(257, 3, 4) + entry(258, 3, 8) + entry(259, 3, 1) + entry(262, 3, 1) +
            entry(273, 4, 8) + entry(278, 3, 4) + entry(279, 4, 32);
    tiff += be32(0);
    return tiff;
}

class TiffTagGraftTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::startImageLibraries();
        testing::save(testing::gradientImage(40, 30), dir_ / "tagged.jpg");
        testing::exiftoolWrite(dir_ / "tagged.jpg",
                               {"-Make=Kestrum", "-Model=Bench", "-Orientation#=6", "-DateTimeOriginal=2024:05:06 07:08:09",
                                "-GPSLatitude=48.8566", "-GPSLatitudeRef=N", "-IPTC:Keywords=tree"});
        metadata_ = ImageMetadata::read(dir_ / "tagged.jpg");
    }

    void expectTagged(const std::filesystem::path& file) {
        EXPECT_EQ(exifValue(file, "Make"), "Kestrum");
        EXPECT_EQ(exifValue(file, "Model"), "Bench");
        EXPECT_EQ(exifValue(file, "DateTimeOriginal"), "2024:05:06 07:08:09");
        EXPECT_EQ(exifValue(file, "GPSLatitude").substr(0, 7), "48.8566");
        EXPECT_EQ(exifValue(file, "Keywords"), "tree");
        // exiftool's validation reports tags that are out of order or doubled, which reading the
        // values back would not show.
        const std::string warnings =
            testing::runTool({"exiftool", "-validate", "-warning", "-a", file.string()}).output;
        EXPECT_EQ(warnings.find("out of order"), std::string::npos) << warnings;
        EXPECT_EQ(warnings.find("Duplicate"), std::string::npos) << warnings;
    }

    TempDir dir_;
    ImageMetadata metadata_;
};

TEST_F(TiffTagGraftTest, MetadataJoinsTheEncodersTagsWithoutTouchingThePixels) {
    const auto file = dir_ / "out.tiff";
    testing::save(testing::gradientImage(40, 30), file, "[compression=lzw]");
    const auto before = pixelAt(file, 17, 11);
    // The encoder's own value must differ from the metadata's 6, or the replacement checked below
    // would prove nothing.
    ASSERT_EQ(exifValue(file, "Orientation"), "1");

    metadata_.writeInto(file);

    expectTagged(file);
    // The metadata's tag replaces the encoder's; the encoder's structure stays.
    EXPECT_EQ(exifValue(file, "Orientation"), "6");
    // 5 is TIFF's code for LZW, the compression asked for when the file was saved.
    EXPECT_EQ(exifValue(file, "Compression"), "5");
    EXPECT_EQ(exifValue(file, "ImageWidth"), "40");
    EXPECT_EQ(pixelAt(file, 17, 11), before);
}

TEST_F(TiffTagGraftTest, BigEndianFilesKeepTheirOrder) {
    const auto file = dir_ / "motorola.tiff";
    testing::writeFile(file, bigEndianTiff());
    // 5 * 16 + 2 = 82; the pixel at (7, 3) checked later is 7 * 16 + 3 = 115.
    ASSERT_EQ(pixelAt(file, 5, 2), std::vector<double>{82});

    metadata_.writeInto(file);

    expectTagged(file);
    EXPECT_EQ(exifValue(file, "ExifByteOrder"), "MM");
    EXPECT_EQ(pixelAt(file, 5, 2), std::vector<double>{82});
    EXPECT_EQ(pixelAt(file, 7, 3), std::vector<double>{115});
}

TEST_F(TiffTagGraftTest, AnythingButAClassicTiffIsRefusedUntouched) {
    const auto file = dir_ / "picture.png";
    testing::save(testing::gradientImage(8, 8), file);
    const std::string before = readFile(file);
    EXPECT_THROW(metadata_.writeInto(file), ImageError);
    EXPECT_EQ(readFile(file), before);

    const auto tiff = dir_ / "plain.tiff";
    testing::save(testing::gradientImage(8, 8), tiff);
    const std::string plain = readFile(tiff);
    // Metadata in the other byte order cannot join the file's directory.
    const auto motorola = dir_ / "motorola.tiff";
    testing::writeFile(motorola, bigEndianTiff());
    std::vector<std::uint8_t> tags;
    for (char c : readFile(motorola)) tags.push_back(static_cast<std::uint8_t>(c));
    // EXIF tags use the TIFF layout, so the complete hand-built file can serve as the tag block.
    EXPECT_THROW(graftTiffTags(tiff, tags), ImageError);
    EXPECT_EQ(readFile(tiff), plain);
}

}  // namespace
}  // namespace kestrum
