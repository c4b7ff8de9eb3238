// PNG text chunks as other programs write them: compressed XMP, raw profiles in
// hexadecimal, chunks that cannot be read, bytes after the end.
#include "conversion/metadata/png_metadata_chunks.h"

#include <gtest/gtest.h>

#include "conversion/metadata/byte_reader.h"
#include "conversion/metadata/crc32.h"
#include "conversion/metadata/metadata_rewrite_error.h"
#include "support/byte_order.h"
#include "support/coded_image_data.h"
#include "support/image_fixtures.h"
#include "support/jpeg_splice.h"
#include "support/location_fixtures.h"
#include "support/temp_dir.h"
#include "support/zlib_tool.h"

namespace kestrum {
namespace {

using testing::readFile;
using testing::writeFile;

using testing::be32;

// The length counts only the data, while the checksum covers type and data together. For 4 bytes
// of data the chunk takes 16.
std::string chunk(const std::string& type, const std::string& data) {
    return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(crc32(asBytes(type + data)));
}

// The file with chunks put in before IEND.
std::string withChunks(const std::string& png, const std::string& chunks) {
    // IEND has no data, so it is the last 12 bytes: length, type and checksum. The file passed in
    // must therefore end right after it.
    return png.substr(0, png.size() - 12) + chunks + png.substr(png.size() - 12);
}

// A raw profile as ImageMagick writes it: name, length, then hexadecimal lines.
std::string rawProfile(const std::string& name, const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    // The length is padded with spaces to 8 places, so 1234 is written after 4 spaces. Lengths of
    // more than 8 digits would not work here.
    std::string text = "\n" + name + "\n" + std::string(8 - std::to_string(bytes.size()).size(), ' ') + std::to_string(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // 36 bytes, or 72 digits, go on a line. The break at 0 also ends the line that holds the
        // length.
        if (i % 36 == 0) text += "\n";
        // The cast comes before the shift because a plain char may be negative, and that would
        // index outside the digits. 0xE1 gives e and then 1.
        text += kDigits[static_cast<std::uint8_t>(bytes[i]) >> 4];
        text += kDigits[static_cast<std::uint8_t>(bytes[i]) & 15];
    }
    return text + "\n";
}

// Lists type and data in file order, starting after the 8-byte signature and stepping by 12 plus
// the length. It does not stop at IEND, so it suits only files with nothing behind that chunk.
std::vector<std::pair<std::string, std::string>> chunksOf(const std::string& png) {
    std::vector<std::pair<std::string, std::string>> chunks;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = ByteReader::u32At(asBytes(png), at, ByteOrder::bigEndian);
        chunks.emplace_back(png.substr(at + 4, 4), png.substr(at + 8, length));
        at += 12 + length;
    }
    return chunks;
}

class PngMetadataChunksTest : public ::testing::Test {
protected:
    // The image libraries are started before a test saves its first picture.
    void SetUp() override { testing::startImageLibraries(); }
    testing::TempDir dir_;
};

TEST_F(PngMetadataChunksTest, CompressedXmpRawProfilesAndBrokenChunks) {
    // Exif with GPS, as a JPEG's APP1 holds it.
    const auto jpeg = dir_ / "exif.jpg";
    testing::save(testing::gradientImage(16, 16), jpeg);
    testing::exiftoolWrite(jpeg, testing::kCameraTags);
    testing::exiftoolWrite(jpeg, testing::kExifGpsTags);
    std::string exif;
    for (const auto& segment : testing::jpegSegments(readFile(jpeg))) {
        // XMP uses the same APP1 marker, so the payload has to begin with Exif. The whole payload
        // is kept, including that prefix, because the raw profile is built from it.
        if (segment.marker == 0xE1 && segment.payload.rfind("Exif", 0) == 0) exif = segment.payload;
    }
    ASSERT_FALSE(exif.empty());

    const auto file = dir_ / "photo.png";
    testing::save(testing::gradientImage(64, 48), file);
    const std::string xmp = testing::xmpPacket("exif:GPSLatitude='48,51.4N' dc:format='image/png'");
    // One chunk of many kinds: compressed XMP, a readable and an unreadable raw profile, a broken
    // zlib stream, a text key that names a place, a harmless title and a manifest. The extra bytes
    // are added last and so stand behind IEND.
    const std::string png = withChunks(
        readFile(file),
        chunk("iTXt", std::string("XML:com.adobe.xmp\0\x01\0\0\0", 22) + testing::zlibCompressed(xmp)) +
            chunk("tEXt", std::string("Raw profile type exif\0", 22) + rawProfile("exif", exif)) +
            chunk("zTXt", std::string("Comment\0\0", 9) + "not a zlib stream") +
            chunk("tEXt", std::string("Raw profile type xmp\0", 21) + "\nxmp\n      40\nzz not hex") +
            chunk("tEXt", std::string("GPSCoordinates\0", 15) + "48.8566 2.3522") +
            chunk("tEXt", std::string("Title\0", 6) + "Trip") + chunk("caBX", "a signed manifest")) +
        "bytes after the end";
    writeFile(file, png);
    const std::string before = testing::exiftoolReport(file);
    // Makes sure that exiftool sees the location in the input, or the empty report after the strip
    // would prove nothing.
    ASSERT_NE(before.find("GPSLatitude"), std::string::npos) << before;

    const auto out = PngMetadataChunks::stripLocation(asBytes(png)).appliedTo(asBytes(png));
    const auto stripped = dir_ / "stripped.png";
    writeFile(stripped, std::string(asText(out)));
    const std::string after = testing::exiftoolReport(stripped);
    EXPECT_EQ(testing::locationLines(after), "") << after;
    // The camera make exists only in the raw profile, so finding it shows that the profile was
    // rewritten and not simply dropped.
    EXPECT_TRUE(testing::reports(after, "Make", "Kestrum")) << "read from the raw profile\n" << after;
    EXPECT_TRUE(testing::reports(after, "Title", "Trip")) << after;
    EXPECT_TRUE(testing::reports(after, "Format", "image/png")) << after;
    EXPECT_EQ(std::string(asText(out)).find("bytes after the end"), std::string::npos);
    EXPECT_EQ(std::string(asText(out)).find("caBX"), std::string::npos);

    std::vector<std::string> texts;
    for (const auto& [type, data] : chunksOf(std::string(asText(out)))) {
        if (type != "tEXt" && type != "zTXt" && type != "iTXt") continue;
        texts.push_back(type + ":" + data.substr(0, data.find('\0')));
        if (type == "iTXt") {
            // The keyword takes 17 bytes and its zero one more, which puts the compression flag at
            // 18. Method, empty language and empty translated keyword follow, so the stream starts
            // at 22.
            EXPECT_EQ(data[18], '\x01') << "the XMP stays compressed";
            const std::string packet = testing::zlibInflated(data.substr(22));
            // The packet keeps its length once inflated. The compressed chunk around it is free to
            // change size.
            EXPECT_EQ(packet.size(), xmp.size());
            EXPECT_EQ(packet.find("GPS"), std::string::npos);
        }
    }
    // The comment with the bad stream, the raw profile that is not hexadecimal and the
    // GPSCoordinates text are gone. The others keep their order.
    EXPECT_EQ(texts, (std::vector<std::string>{"iTXt:XML:com.adobe.xmp", "tEXt:Raw profile type exif", "tEXt:Title"}));
    // The coded picture must be identical, so the strip may not decode and save the image again.
    EXPECT_TRUE(testing::codedImageData(stripped) == testing::codedImageData(file));
    for (const MetadataBlock& block : PngMetadataChunks::read(out)) {
        EXPECT_TRUE(block.parsed && !block.carriesLocation) << metadataBlockKindName(block.kind) << " at " << block.offset;
    }
}

TEST_F(PngMetadataChunksTest, ChunkPastTheEndIsRefused) {
    const auto file = dir_ / "photo.png";
    testing::save(testing::gradientImage(16, 16), file);
    const std::string png = readFile(file);
    // Takes off the 12 bytes of IEND and the last 8 of the chunk before it, whose length now
    // reaches past the end.
    const std::string cut = png.substr(0, png.size() - 20);
    EXPECT_THROW(PngMetadataChunks::stripLocation(asBytes(cut)), MetadataRewriteError);
    // Reading does not throw where the strip does. It reports what it could not follow as a last,
    // unparsed trailer block.
    const auto blocks = PngMetadataChunks::read(asBytes(cut));
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks.back().kind, MetadataBlockKind::trailer);
    EXPECT_FALSE(blocks.back().parsed);
}

}  // namespace
}  // namespace kestrum
