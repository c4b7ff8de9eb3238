// Location in every block of a JPEG: a second Exif APP1, extended XMP, Photoshop
// IPTC, and what cannot be parsed. Judged with exiftool and by the coded image's
// bytes.
#include "conversion/metadata/jpeg_metadata_segments.h"

#include <gtest/gtest.h>

#include "conversion/metadata/byte_reader.h"
#include "conversion/metadata/md5_digest.h"
#include "conversion/metadata/metadata_rewrite_error.h"
#include "support/image_fixtures.h"
#include "support/jpeg_splice.h"
#include "support/location_fixtures.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace kestrum {
namespace {

using testing::exiftoolWrite;
using testing::locationLines;
using testing::reports;
using testing::jpegScan;
using testing::jpegSegment;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// camera() builds a JPEG, the tests splice segments into it, strip() writes the stripped copy, and
// expectClean() judges that copy against the original. The tests keep their JPEGs as strings,
// because camera() writes to the same file on every call.
class JpegMetadataSegmentsTest : public ::testing::Test {
protected:
    void SetUp() override { testing::startImageLibraries(); }

    // A small JPEG with camera data that must survive.
    std::string camera(const std::vector<std::string>& more = {}) {
        const auto file = dir_ / "camera.jpg";
        testing::save(testing::gradientImage(64, 48), file, "[Q=90]");
        exiftoolWrite(file, testing::kCameraTags);
        if (!more.empty()) exiftoolWrite(file, more);
        return readFile(file);
    }

    // The stripped file, written where exiftool can read it.
    std::filesystem::path strip(const std::string& jpeg, const std::string& name = "out.jpg") {
        // A refusal leaves here as an exception, so tests that expect one call stripLocation
        // directly.
        const auto edits = JpegMetadataSegments::stripLocation(asBytes(jpeg));
        const auto out = edits.appliedTo(asBytes(jpeg));
        const auto file = dir_ / name;
        writeFile(file, std::string(asText(out)));
        return file;
    }

    void expectClean(const std::filesystem::path& file, const std::string& original) {
        const std::string report = testing::exiftoolReport(file);
        // Comparing with an empty string makes a failure print the very lines that still give a
        // location.
        EXPECT_EQ(locationLines(report), "") << report;
        // exiftool warns about damaged structures, so a segment cut or joined wrongly shows up
        // here even when no location is left.
        EXPECT_EQ(report.find("Warning"), std::string::npos) << report;
        EXPECT_TRUE(reports(report, "Make", "Kestrum")) << report;
        EXPECT_TRUE(jpegScan(readFile(file)) == jpegScan(original)) << "the coded image changed";
        const std::string stripped = readFile(file);
        // The project's own reader must agree with exiftool. Requiring every remaining block to
        // parse also shows that unreadable ones were removed rather than left behind.
        for (const MetadataBlock& block : JpegMetadataSegments::read(asBytes(stripped))) {
            EXPECT_FALSE(block.carriesLocation) << metadataBlockKindName(block.kind) << " at " << block.offset;
            EXPECT_TRUE(block.parsed) << metadataBlockKindName(block.kind) << " at " << block.offset;
        }
    }

    TempDir dir_;
};

TEST_F(JpegMetadataSegmentsTest, ExifAndXmpLocationGoesInPlace) {
    // The returned bytes are not needed: the call is made for the file it leaves in dir_, which
    // the next line tags further.
    camera(testing::kExifGpsTags);
    exiftoolWrite(dir_ / "camera.jpg", {"-XMP-exif:GPSLatitude=48.8566N", "-XMP-photoshop:City=Paris",
                                        "-XMP-iptcExt:LocationShownCity=Paris", "-XMP-dc:Title=Trip"});
    const std::string tagged = readFile(dir_ / "camera.jpg");
    // Without location in the fixture, the checks below would pass on a strip that does nothing.
    ASSERT_NE(locationLines(testing::exiftoolReport(dir_ / "camera.jpg")), "");
    const auto file = strip(tagged);
    expectClean(file, tagged);
    EXPECT_EQ(readFile(file).size(), tagged.size()) << "Exif and XMP keep their size";
    EXPECT_TRUE(reports(testing::exiftoolReport(file), "Title", "Trip"));
    EXPECT_TRUE(reports(testing::exiftoolReport(file), "DateTimeOriginal", "2024:05:06 07:08:09"));
}

TEST_F(JpegMetadataSegmentsTest, SecondExifSegmentIsStrippedToo) {
    // Both calls write camera.jpg, but each returns its own copy of the bytes, so the plain
    // version outlives the second call.
    const std::string plain = camera();
    const std::string withGps = camera(testing::kExifGpsTags);
    std::string exif;
    for (const auto& segment : testing::jpegSegments(withGps)) {
        // rfind with position 0 tests only for a prefix. The segment is built again from its
        // payload, giving it a fresh marker and length.
        if (segment.marker == 0xE1 && segment.payload.rfind("Exif", 0) == 0) exif = jpegSegment(0xE1, segment.payload);
    }
    ASSERT_FALSE(exif.empty());
    // The plain file already has an Exif segment with the camera data, so a strip that stopped at
    // the first one would find no location there and miss the second.
    const std::string twice = testing::withSegmentsAfterApps(plain, exif);
    writeFile(dir_ / "twice.jpg", twice);
    ASSERT_NE(locationLines(testing::exiftoolReport(dir_ / "twice.jpg")), "");
    expectClean(strip(twice), twice);
}

TEST_F(JpegMetadataSegmentsTest, NothingToStripGivesNoEdits) {
    // A title and a keyword give the file XMP and IPTC to read, and neither counts as location.
    const std::string plain = camera({"-XMP-dc:Title=Trip", "-IPTC:Keywords=holiday"});
    EXPECT_TRUE(JpegMetadataSegments::stripLocation(asBytes(plain)).empty());
}

// The extended XMP of a file put together from its segments, with the GUID they carry.
std::pair<std::string, std::string> extendedXmp(const std::string& jpeg) {
    // A payload starts with the 34-character namespace and a zero byte, then the 32-character GUID
    // at 35, the full length at 67, this chunk's offset at 71, and its data from 75 on. Without
    // such segments both strings come back empty.
    std::string guid, packet;
    for (const auto& segment : testing::jpegSegments(jpeg)) {
        if (segment.marker != 0xE1 || segment.payload.rfind("http://ns.adobe.com/xmp/extension/", 0) != 0) continue;
        const auto payload = asBytes(segment.payload);
        guid = segment.payload.substr(35, 32);
        // Chunks of one packet all state the same full length, so only the first resize changes
        // anything. A missing chunk would leave its range filled with zeros.
        packet.resize(ByteReader::u32At(payload, 67, ByteOrder::bigEndian));
        const std::size_t offset = ByteReader::u32At(payload, 71, ByteOrder::bigEndian);
        // The chunk replaces exactly as many bytes as it brings, so the packet keeps its length
        // and the chunks may come in any order.
        packet.replace(offset, segment.payload.size() - 75, segment.payload.substr(75));
    }
    return {guid, packet};
}

std::string extendedPacket(const std::string& attributes) {
    // The length field of a JPEG segment has 16 bits, so 100,000 characters cannot fit in one and
    // the packet has to be split into chunks.
    const std::string longText(100000, 'x');
    return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           "<rdf:Description rdf:about=\"\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" "
           "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" " + attributes + ">"
           "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">" + longText +
           "</rdf:li></rdf:Alt></dc:description></rdf:Description></rdf:RDF></x:xmpmeta>";
}

// Written as XML attributes, so the same text can go into the extended packet or into the main
// one.
constexpr const char* kXmpGps = "exif:GPSLatitude=\"48,51.396N\" exif:GPSLongitude=\"2,21.132E\"";

// A camera JPEG whose XMP names extended XMP made of `segments` (payloads).
std::string withExtendedXmp(const std::string& jpeg, const std::string& guid, const std::vector<std::string>& payloads,
                            const std::string& mainAttributes = {}) {
    // The main packet names the GUID it is given whether or not the payloads carry the same one,
    // which lets tests build pointers that lead nowhere.
    std::string segments = jpegSegment(
        0xE1, testing::xmpPayload(testing::xmpPacket("xmpNote:HasExtendedXMP=\"" + guid + "\" " + mainAttributes)));
    for (const auto& payload : payloads) segments += jpegSegment(0xE1, payload);
    return testing::withSegmentsAfterApps(jpeg, segments);
}

TEST_F(JpegMetadataSegmentsTest, ExtendedXmpIsRewrittenUnderANewGuid) {
    const std::string packet = extendedPacket(kXmpGps);
    // The GUID of extended XMP is the MD5 of the whole packet. Taking location out changes the
    // packet, so its digest, the GUID in every chunk and the pointer in the main packet must all
    // change together.
    const std::string guid = md5Hex(asBytes(packet));
    const std::string jpeg = withExtendedXmp(camera(), guid, testing::extendedXmpPayloads(guid, packet, 65000));
    writeFile(dir_ / "extended.jpg", jpeg);
    ASSERT_NE(locationLines(testing::exiftoolReport(dir_ / "extended.jpg")), "") << "exiftool reads the extended XMP";

    const auto file = strip(jpeg);
    expectClean(file, jpeg);
    const std::string stripped = readFile(file);
    const auto [newGuid, newPacket] = extendedXmp(stripped);
    // The digest is worked out again from the chunks as joined, so a wrong offset or length in any
    // of them fails here.
    EXPECT_EQ(newGuid, md5Hex(asBytes(newPacket)));
    EXPECT_NE(newGuid, guid);
    // With -s3 exiftool prints the bare value and a newline, so the whole output can be compared.
    EXPECT_EQ(testing::runTool({"exiftool", "-s3", "-XMP-xmpNote:HasExtendedXMP", file.string()}).output, newGuid + "\n");
    EXPECT_NE(testing::exiftoolReport(file).find(std::string(100000, 'x')), std::string::npos) << "the rest of the extended XMP stays";
}

TEST_F(JpegMetadataSegmentsTest, ExtendedXmpWithoutLocationStaysAsItIs) {
    const std::string packet = extendedPacket("");
    const std::string guid = md5Hex(asBytes(packet));
    const std::string jpeg =
        withExtendedXmp(camera(), guid, testing::extendedXmpPayloads(guid, packet, 65000), kXmpGps);
    const auto file = strip(jpeg);
    expectClean(file, jpeg);
    EXPECT_EQ(extendedXmp(readFile(file)), extendedXmp(jpeg));
    EXPECT_EQ(testing::runTool({"exiftool", "-s3", "-XMP-xmpNote:HasExtendedXMP", file.string()}).output, guid + "\n");
}

// Extended XMP that cannot be trusted is dropped, and the main packet no longer
// points to it.
TEST_F(JpegMetadataSegmentsTest, BrokenOrStrayExtendedXmpIsDroppedWithItsPointer) {
    const std::string packet = extendedPacket(kXmpGps);
    const std::string guid = md5Hex(asBytes(packet));
    auto payloads = testing::extendedXmpPayloads(guid, packet, 40000);
    // The packet is a little over 100,000 bytes, so chunks of 40,000 start at 0, 40,000 and
    // 80,000. The cases below index all three.
    ASSERT_EQ(payloads.size(), 3u);
    const std::string otherGuid(32, 'A');
    struct Case {
        const char* name;
        std::string jpeg;
    };
    // In the third case the chunks carry `guid` while the main packet names otherGuid. In the
    // fourth, bytes 67 to 70 of the last chunk, its full length, become 16 while its offset stays
    // at 80,000, so its data lies beyond the stated end.
    const std::vector<Case> cases{
        {"a chunk missing", withExtendedXmp(camera(), guid, {payloads[0], payloads[2]})},
        {"no chunks at all", withExtendedXmp(camera(), guid, {})},
        {"chunks under a GUID no packet names", withExtendedXmp(camera(), otherGuid, payloads)},
        {"a chunk past the full length",
         withExtendedXmp(camera(), guid, {payloads[0], payloads[1], payloads[2].substr(0, 67) + std::string("\0\0\0\x10", 4) + payloads[2].substr(71)})},
        {"a packet that does not parse",
         withExtendedXmp(camera(), md5Hex(asBytes(std::string("<x:xmpmeta><open>"))),
                         testing::extendedXmpPayloads(md5Hex(asBytes(std::string("<x:xmpmeta><open>"))),
                                                      "<x:xmpmeta><open>" + std::string(kXmpGps), 65000))},
    };
    for (const Case& c : cases) {
        const auto file = strip(c.jpeg);
        const std::string stripped = readFile(file);
        // An empty GUID means that no extension segment is left at all.
        EXPECT_EQ(extendedXmp(stripped).first, "") << c.name;
        EXPECT_EQ(testing::runTool({"exiftool", "-s3", "-XMP-xmpNote:HasExtendedXMP", file.string()}).output, "")
            << c.name;
        // The raw bytes are searched too, as exiftool may not report chunks that no packet points
        // to.
        EXPECT_EQ(stripped.find("GPS"), std::string::npos) << c.name;
        expectClean(file, c.jpeg);
    }
}

TEST_F(JpegMetadataSegmentsTest, IptcPlaceNamesGoAndTheDigestFollows) {
    // The value "new" makes exiftool store a digest of the IPTC it writes. Removing the place
    // names changes the IPTC, so a digest left as it was would no longer match.
    const std::string jpeg = camera({"-IPTC:City=Paris", "-IPTC:Sub-location=Louvre", "-IPTC:Country-PrimaryLocationName=France",
                                     "-IPTC:Keywords=holiday", "-IPTC:By-line=Ann", "-IPTCDigest=new"});
    ASSERT_NE(locationLines(testing::exiftoolReport(dir_ / "camera.jpg")), "");
    const auto file = strip(jpeg);
    expectClean(file, jpeg);
    const std::string report = testing::exiftoolReport(file);
    EXPECT_TRUE(reports(report, "Keywords", "holiday")) << report;
    EXPECT_TRUE(reports(report, "By-line", "Ann")) << report;
    // The output has two lines: the digest stored in the file, then the one exiftool computes from
    // the IPTC it finds there.
    const auto digest = testing::runTool({"exiftool", "-s3", "-IPTCDigest", "-CurrentIPTCDigest", file.string()}).output;
    const auto newline = digest.find('\n');
    ASSERT_NE(newline, std::string::npos) << digest;
    // Both halves keep their newline, so equal digests give equal strings. If only one value is
    // printed, the second half is empty and the check fails.
    EXPECT_EQ(digest.substr(0, newline + 1), digest.substr(newline + 1)) << "the stored digest matches the IPTC";
}

// What cannot be parsed may carry anything: it goes.
TEST_F(JpegMetadataSegmentsTest, UnparseableBlocksAndTrailersAreRemoved) {
    const std::string base = camera();
    // The text holds a coordinate, and a byte pair that looks like the start of another JPEG.
    const std::string garbage("\x01\x02\x03 not metadata \xFF\xD8 48.8566", 27);
    struct Case {
        const char* name;
        std::string jpeg;
    };
    // In the second case the TIFF header gives its directory offset as F0 00 00 00, little-endian
    // 240, although the TIFF data is only 8 bytes long. The explicit string lengths there keep the
    // embedded zero bytes.
    const std::vector<Case> cases{
        {"Exif that is not TIFF", testing::withSegmentsAfterApps(base, jpegSegment(0xE1, std::string("Exif\0\0", 6) + garbage))},
        {"Exif whose directory points past its end",
         testing::withSegmentsAfterApps(base, jpegSegment(0xE1, std::string("Exif\0\0II*\0\xF0\0\0\0", 14)))},
        {"XMP that does not parse",
         testing::withSegmentsAfterApps(base, jpegSegment(0xE1, testing::xmpPayload("<x:xmpmeta><rdf:RDF>" + garbage)))},
        {"Photoshop resources that do not parse",
         testing::withSegmentsAfterApps(base, jpegSegment(0xED, std::string("Photoshop 3.0\0", 14) + garbage))},
        {"a content-credentials manifest", testing::withSegmentsAfterApps(base, jpegSegment(0xEB, "JP\0\x01" + garbage))},
        {"bytes after the image", base + garbage},
    };
    for (const Case& c : cases) {
        bool unparsed = false;
        // read() must report what it cannot parse as a block with `parsed` false, rather than
        // throw or pass over it.
        for (const MetadataBlock& block : JpegMetadataSegments::read(asBytes(c.jpeg))) unparsed = unparsed || !block.parsed;
        EXPECT_TRUE(unparsed) << c.name;
        const auto file = strip(c.jpeg);
        // Getting back to the size of `base` means the whole insertion went, its marker and length
        // included, and nothing else with it.
        EXPECT_EQ(readFile(file).size(), base.size()) << c.name;
        expectClean(file, c.jpeg);
    }
    EXPECT_TRUE(JpegMetadataSegments::stripLocation(asBytes(base + std::string(64, '\0'))).empty())
        << "zero padding after the image is no trailer";
}

// A multi-picture file: the index in APP2 points at the later images by their
// distance from it.
TEST_F(JpegMetadataSegmentsTest, MultiPictureFilesKeepTheirIndex) {
    // The index is a little-endian TIFF header whose directory, at offset 8, has no entries: 4
    // bytes of "MPF" and a zero, 8 of header and 6 of empty directory make 18.
    const std::string index = jpegSegment(0xE2, std::string("MPF\0II*\0\x08\0\0\0\0\0\0\0\0\0", 18));
    const std::string main = camera(testing::kExifGpsTags);
    const std::string second = camera(testing::kExifGpsTags);
    const std::string file = testing::withSegmentsAfterApps(main, index) + second;
    {
        const auto stripped = strip(file);
        // With the size unchanged, the distance from the index to the second image stays right
        // without any change to the index.
        EXPECT_EQ(readFile(stripped).size(), file.size());
        expectClean(stripped, file);
    }
    // Exif that does not parse has to be removed, which makes the file shorter at that point.
    const std::string broken = jpegSegment(0xE1, std::string("Exif\0\0", 6) + "garbage");
    const std::string removedAfterIndex = testing::withSegmentsAfterApps(main, index + broken) + second;
    // Removing a segment between the index and the second image would shorten the distance that
    // the index records, so the strip refuses.
    EXPECT_THROW(JpegMetadataSegments::stripLocation(asBytes(removedAfterIndex)), MetadataRewriteError);
    // Bytes after a single image are simply cut off, but after a multi-picture file they lead to a
    // refusal.
    EXPECT_THROW(JpegMetadataSegments::stripLocation(asBytes(file + "trailing bytes")), MetadataRewriteError);
    // A segment ahead of the index can go: the index and the later image move by the same amount,
    // so the distance between them holds.
    const std::string removedBeforeIndex = testing::withSegmentsAfterApps(main, broken + index) + second;
    EXPECT_NO_THROW(JpegMetadataSegments::stripLocation(asBytes(removedBeforeIndex)));
}

TEST_F(JpegMetadataSegmentsTest, SegmentThatRunsPastTheEndIsRefused) {
    const std::string base = camera();
    // The file ends ten bytes after the start of its first segment, so the length that segment
    // declares reaches past the end.
    const std::string cut = base.substr(0, testing::jpegSegments(base).front().begin + 10);
    EXPECT_THROW(JpegMetadataSegments::stripLocation(asBytes(cut)), MetadataRewriteError);
    // Reading the same bytes does not throw: the cut segment is reported as a last block that did
    // not parse.
    const auto blocks = JpegMetadataSegments::read(asBytes(cut));
    ASSERT_FALSE(blocks.empty());
    EXPECT_FALSE(blocks.back().parsed);
}

}  // namespace
}  // namespace kestrum
