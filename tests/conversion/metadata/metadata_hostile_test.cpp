// Cut, damaged and hostile photo files: the metadata readers never read out of
// bounds or crash (run in the sanitizer build), and whatever the strip writes
// reads back without location and without a block it could not parse.
#include <random>

#include <gtest/gtest.h>

#include "conversion/metadata/byte_reader.h"
#include "conversion/metadata/md5_digest.h"
#include "conversion/metadata/metadata_blocks.h"
#include "conversion/metadata/metadata_rewrite_error.h"
#include "support/byte_order.h"
#include "support/heif_layout.h"
#include "support/image_fixtures.h"
#include "support/jpeg_splice.h"
#include "support/location_fixtures.h"
#include "support/temp_dir.h"

namespace kestrum {
namespace {

using testing::exiftoolWrite;
using testing::readFile;

// Reads and strips; a strip that succeeds must leave a file that needs nothing.
// Returns whether the strip succeeded.
bool readAndStrip(const std::string& bytes, const std::string& what) {
    // Bytes that belong to no known container must be refused by read with its own error type. The
    // strip is not tried on them, so the result is false.
    if (!MetadataBlocks::containerOf(asBytes(bytes))) {
        EXPECT_THROW(MetadataBlocks::read(asBytes(bytes)), MetadataRewriteError) << what;
        return false;
    }
    // This call stands outside the try on purpose of the check: once the container is recognised,
    // read must return blocks for damaged input too, and an exception here fails the test.
    MetadataBlocks::read(asBytes(bytes));
    try {
        const ByteEdits edits = MetadataBlocks::stripLocation(asBytes(bytes));
        const auto out = edits.appliedTo(asBytes(bytes));
        const auto after = MetadataBlocks::read(out);
        for (const MetadataBlock& block : after) {
            // A strip that returns edits has to keep both promises. A block that still cannot be
            // parsed counts as a failure as well, since nobody could tell whether it holds a
            // place.
            EXPECT_FALSE(block.carriesLocation) << what << ": " << metadataBlockKindName(block.kind) << " at " << block.offset;
            EXPECT_TRUE(block.parsed) << what << ": " << metadataBlockKindName(block.kind) << " at " << block.offset;
        }
        return true;
    } catch (const MetadataRewriteError&) {
        // Refusing a damaged file is a valid outcome. Tests that need a success look at the
        // returned value.
        return false;
    }
}

class MetadataHostileInputTest : public ::testing::Test {
protected:
    void SetUp() override { testing::startImageLibraries(); }

    // Saves a small gradient under the given name, has exiftool add camera, GPS and XMP location
    // tags in turn, and returns the finished file's bytes. A name can be used again, as fixtures
    // does with photo.heic, because callers keep the bytes and not the path.
    std::string tagged(const std::string& name) {
        const auto file = dir_ / name;
        testing::save(testing::gradientImage(48, 32), file);
        exiftoolWrite(file, testing::kCameraTags);
        exiftoolWrite(file, testing::kExifGpsTags);
        exiftoolWrite(file, testing::kXmpLocationTags);
        // IPTC goes only into the JPEG, TIFF and PNG fixtures, and the digest is asked for only in
        // the first two.
        if (name.ends_with(".jpg") || name.ends_with(".tiff")) exiftoolWrite(file, {"-IPTC:City=Paris", "-IPTCDigest=new"});
        if (name.ends_with(".png")) exiftoolWrite(file, {"-IPTC:City=Paris"});
        return readFile(file);
    }

    // Pairs of a label and a file's bytes. The JPEG is given extended XMP and a comment on top of
    // its tags, and the HEIC appears a second time with its metadata laid out differently.
    std::vector<std::pair<std::string, std::string>> fixtures() {
        std::vector<std::pair<std::string, std::string>> all;
        std::string jpeg = tagged("photo.jpg");
        const std::string extended = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF><rdf:Description exif:GPSLatitude='1N'/></rdf:RDF></x:xmpmeta>";
        // The main packet names the extended one by the MD5 of its bytes, so the digest is taken
        // from the final text. Changing the text afterwards would break the link.
        const std::string guid = md5Hex(asBytes(extended));
        std::string segments = testing::jpegSegment(0xE1, testing::xmpPayload(testing::xmpPacket("xmpNote:HasExtendedXMP='" + guid + "'")));
        for (const auto& payload : testing::extendedXmpPayloads(guid, extended, 40)) segments += testing::jpegSegment(0xE1, payload);
        segments += testing::jpegSegment(0xFE, "a comment");
        all.emplace_back("jpeg", testing::withSegmentsAfterApps(jpeg, segments));
        for (const std::string name : {"photo.png", "photo.tiff", "photo.webp", "photo.heic", "photo.avif"}) {
            all.emplace_back(name, tagged(name));
        }
        testing::HeifLayout::Options options;
        options.ilocVersion = 2;
        options.metadataInIdat = true;
        options.splitMetadata = true;
        all.emplace_back("heic in idat", testing::HeifLayout::relayout(tagged("photo.heic"), options));
        return all;
    }

    testing::TempDir dir_;
};

TEST_F(MetadataHostileInputTest, CutFilesAreReadAndStrippedSafely) {
    for (const auto& [name, bytes] : fixtures()) {
        ASSERT_TRUE(readAndStrip(bytes, name)) << name << " as it is";
        // Cuts at each length up to 4096, where the headers are densest, then in steps of 61 to
        // keep the run short: 4095, 4096, 4157, 4218.
        for (std::size_t cut = 0; cut < bytes.size(); cut += cut < 4096 ? 1 : 61) {
            readAndStrip(bytes.substr(0, cut), name + " cut at " + std::to_string(cut));
        }
    }
}

TEST_F(MetadataHostileInputTest, DamagedBytesAreReadAndStrippedSafely) {
    // The fixed seed gives the same sequence of damage on each run, so a failure can be repeated
    // from its label.
    std::mt19937 random(20240506);
    const std::array<std::uint32_t, 6> words{0, 1, 0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFF};
    for (const auto& [name, bytes] : fixtures()) {
        int stripped = 0;
        for (int round = 0; round < 1500; ++round) {
            std::string damaged = bytes;
            const std::size_t at = random() % damaged.size();
            if (round % 2 == 0) {
                damaged[at] = static_cast<char>(random());
            } else {
                // These values sit at the edges of 32-bit and 16-bit sizes and counts, where sums
                // and signed conversions go wrong.
                const std::uint32_t word = words[random() % words.size()];
                // Written low byte first and cut off at the end of the file: 0xFFFF becomes FF FF
                // 00 00, and 0x80000000 becomes 00 00 00 80.
                for (std::size_t i = 0; i < 4 && at + i < damaged.size(); ++i) damaged[at + i] = static_cast<char>(word >> (8 * i));
            }
            if (readAndStrip(damaged, name + " damaged at " + std::to_string(at))) ++stripped;
        }
        // Without this check, a strip that refused all damaged files would pass.
        EXPECT_GT(stripped, 0) << name;
    }
}

using testing::be32;

TEST_F(MetadataHostileInputTest, HostileBoxesAndSegments) {
    const std::string heic = tagged("photo.heic");
    // A box starts with its 4-byte size, and the type follows, so the box begins 4 bytes before
    // the name that was found.
    const auto meta = heic.find("meta") - 4;
    // From the start of iloc, 8 bytes of size and type, 4 of version and flags and 2 of field
    // widths put the 16-bit item count at 14, which is the place the case below overwrites.
    const auto iloc = heic.find("iloc") - 4;
    const std::string jpeg = tagged("photo.jpg");
    std::vector<std::pair<std::string, std::string>> cases{
        {"ftyp of size 0", be32(0) + heic.substr(4)},
        {"meta of size 0 (to the end)", heic.substr(0, meta) + be32(0) + heic.substr(meta + 4)},
        {"meta of a 64-bit size past the end",
         heic.substr(0, meta) + be32(1) + "meta" + std::string("\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8) + heic.substr(meta + 8)},
        {"meta of size 1 with no room for the 64-bit size", heic.substr(0, meta) + be32(1) + "meta"},
        {"meta of size 7", heic.substr(0, meta) + be32(7) + heic.substr(meta + 4)},
        {"iloc with 65535 items", heic.substr(0, iloc + 14) + "\xFF\xFF" + heic.substr(iloc + 16)},
        {"JPEG segment of length 0", jpeg.substr(0, 4) + std::string(2, '\0') + jpeg.substr(6)},
        {"JPEG segment of length 1", jpeg.substr(0, 4) + std::string("\0\x01", 2) + jpeg.substr(6)},
        {"JPEG segment past the end", jpeg.substr(0, 4) + "\xFF\xFF" + jpeg.substr(6, 100)},
        {"only a JPEG start", "\xFF\xD8\xFF"},
        {"PNG chunk past the end", std::string("\x89PNG\r\n\x1A\n", 8) + be32(0x7FFFFFF0) + "eXIf"},
        {"WebP of a huge RIFF size", std::string("RIFF\xFF\xFF\xFF\xFFWEBPEXIF\xFF\xFF\xFF\x7F", 20)},
    };
    // The result is ignored: either a refusal or a complete strip will do, as long as the checks
    // inside readAndStrip hold.
    for (const auto& [name, bytes] : cases) readAndStrip(bytes, name);
}

}  // namespace
}  // namespace kestrum
