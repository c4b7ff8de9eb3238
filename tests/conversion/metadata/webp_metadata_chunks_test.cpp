// WebP chunks: what cannot be parsed goes, and the container's size and flags say
// what is left.
#include "conversion/metadata/webp_metadata_chunks.h"

#include <gtest/gtest.h>

#include "conversion/metadata/byte_reader.h"
#include "support/byte_order.h"
#include "support/coded_image_data.h"
#include "support/image_fixtures.h"
#include "support/location_fixtures.h"
#include "support/temp_dir.h"

namespace kestrum {
namespace {

using testing::readFile;
using testing::writeFile;

using testing::le32;

// The file with a chunk appended inside the container.
std::string withChunk(const std::string& webp, const std::string& type, const std::string& data) {
    // A RIFF chunk is a four-letter type, a little-endian length, the data and a zero byte when
    // the data is odd. The length leaves the padding out: "garbage, not TIFF" states 17 and takes
    // 4 + 4 + 17 + 1 = 26 bytes.
    const std::string out = webp + type + le32(static_cast<std::uint32_t>(data.size())) + data +
                            std::string(data.size() % 2, '\0');
    // The size at offset 4 counts what follows the first 8 bytes. Without the new size the
    // appended chunk would lie outside the container, which is a different case in the table
    // below.
    return out.substr(0, 4) + le32(static_cast<std::uint32_t>(out.size() - 8)) + out.substr(8);
}

// Offset 20 is the first payload byte of a leading VP8X chunk: 12 bytes of RIFF header, then 8 of
// chunk header. Bit 0x08 declares Exif and 0x04 XMP.
std::uint8_t flags(const std::string& webp) { return static_cast<std::uint8_t>(webp.at(20)); }

class WebpMetadataChunksTest : public ::testing::Test {
protected:
    void SetUp() override { testing::startImageLibraries(); }

    std::string tagged(const std::vector<std::string>& tags) {
        const auto file = dir_ / "photo.webp";
        testing::save(testing::gradientImage(64, 48), file);
        testing::exiftoolWrite(file, tags);
        return readFile(file);
    }

    std::string strip(const std::string& webp) {
        const auto out = WebpMetadataChunks::stripLocation(asBytes(webp)).appliedTo(asBytes(webp));
        return std::string(asText(out));
    }

    testing::TempDir dir_;
};

TEST_F(WebpMetadataChunksTest, BrokenChunksGoAndTheHeaderFollows) {
    const std::string webp = tagged({"-Make=Kestrum", "-GPSLatitude=48.8566", "-GPSLatitudeRef=N", "-XMP-exif:GPSLatitude=48.8566N"});
    ASSERT_EQ(flags(webp) & 0x0C, 0x0C) << "the fixture declares Exif and XMP";
    struct Case {
        const char* name;
        std::string webp;
        std::uint8_t flags;  // Exif and XMP bits after the strip
    };
    const std::vector<Case> cases{
        {"a second, broken Exif chunk", withChunk(webp, "EXIF", "garbage, not TIFF"), 0x0C},
        {"broken XMP", withChunk(webp, "XMP ", "<x:xmpmeta><unclosed"), 0x0C},
        {"bytes after the container", webp + "trailing bytes", 0x0C},
        {"a content-credentials manifest", withChunk(webp, "C2PA", "a signed manifest"), 0x0C},
    };
    for (const Case& c : cases) {
        const std::string out = strip(c.webp);
        // The expected size is that of the file before the append, although its own GPS values
        // have to go as well.
        EXPECT_EQ(out.size(), webp.size()) << c.name;
        EXPECT_EQ(ByteReader::u32At(asBytes(out), 4, ByteOrder::littleEndian), out.size() - 8) << c.name;
        EXPECT_EQ(flags(out) & 0x0C, c.flags) << c.name;
        const auto file = dir_ / "out.webp";
        writeFile(file, out);
        const std::string report = testing::exiftoolReport(file);
        EXPECT_EQ(testing::locationLines(report), "") << c.name << "\n" << report;
        EXPECT_TRUE(testing::reports(report, "Make", "Kestrum")) << c.name;
        // tagged() leaves photo.webp in the folder, so the picture data can be compared with the
        // source's.
        EXPECT_TRUE(testing::codedImageData(file) == testing::codedImageData(dir_ / "photo.webp")) << c.name;
        EXPECT_EQ(vips::VImage::new_from_file(file.c_str()).width(), 64) << c.name;
    }
}

TEST_F(WebpMetadataChunksTest, FlagsDropWhenTheOnlyChunkGoes) {
    // Clearing Exif leaves XMP as the single metadata chunk, hence flags of 0x04.
    const std::string webp = tagged({"-XMP-dc:Title=Trip", "-EXIF:all="});
    ASSERT_EQ(flags(webp) & 0x0C, 0x04);
    const std::string withExif = withChunk(webp, "EXIF", "not TIFF at all");
    std::string declared = withExif;
    // withChunk leaves the flags alone, so the Exif bit is set by hand: 0x04 | 0x08 = 0x0C.
    declared[20] = static_cast<char>(flags(webp) | 0x08);
    const std::string out = strip(declared);
    EXPECT_TRUE(out == webp) << "the broken Exif chunk and its flag are gone";
}

}  // namespace
}  // namespace kestrum
