// Location in every block of a JPEG: a second Exif APP1, extended XMP, Photoshop
// IPTC, and what cannot be parsed. Judged with exiftool and by the coded image's
// bytes.
#include "conversion/jpeg_metadata_segments.h"

#include <gtest/gtest.h>

#include "conversion/byte_reader.h"
#include "conversion/md5_digest.h"
#include "conversion/metadata_rewrite_error.h"
#include "image_fixtures.h"
#include "support/jpeg_splice.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace kestrum {
namespace {

using testing::exiftoolWrite;
using testing::jpegScan;
using testing::jpegSegment;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// locationLines also searches for the leading digits 48.85 and 2.352, so changing these
// coordinates means changing its word list.
const std::vector<std::string> kExifGps{"-GPSLatitude=48.8566", "-GPSLatitudeRef=N", "-GPSLongitude=2.3522",
                                        "-GPSLongitudeRef=E"};

std::span<const std::uint8_t> bytesOf(const std::string& text) { return asBytes(text); }

// exiftool's every tag, with numbers as numbers.
std::string dump(const std::filesystem::path& file) {
    // With -a exiftool lists repeated tags too; without it, a second Exif block could hide behind
    // the first. With -n coordinates print as decimals, which the search for 48.85 needs.
    return testing::runTool({"exiftool", "-a", "-G1", "-s", "-n", file.string()}).output;
}

// The lines of exiftool's report that say where the photo was taken.
std::string locationLines(const std::string& report) {
    std::string found;
    std::size_t at = 0;
    while (at < report.size()) {
        // The last line may lack a newline: find then returns npos, and min brings that down to
        // the report's size. Adding 1 to that end ends the loop.
        const auto end = std::min(report.find('\n', at), report.size());
        const std::string line = report.substr(at, end - at);
        // A word counts anywhere in the line, in names, values and paths alike, so fixtures must
        // not use these words for other data. The break adds a line once even if several match, as
        // GPSLatitude with 48.8566 does.
        for (const char* word : {"GPS", "Location", "City", "State", "Country", "48.85", "2.352"}) {
            if (line.find(word) != std::string::npos) {
                found += line + "\n";
                break;
            }
        }
        at = end + 1;
    }
    return found;
}

class JpegMetadataSegmentsTest : public ::testing::Test {
protected:
    void SetUp() override { testing::startImageLibraries(); }

    // A small JPEG with camera data that must survive.
    std::string camera(const std::vector<std::string>& more = {}) {
        // Each call overwrites the same file, so the tags of an earlier call are gone from disk.
        // Callers that need two variants have to keep the returned bytes.
        const auto file = dir_ / "camera.jpg";
        testing::save(testing::gradientImage(64, 48), file, "[Q=90]");
        exiftoolWrite(file, {"-Make=Kestrum", "-DateTimeOriginal=2024:05:06 07:08:09"});
        if (!more.empty()) exiftoolWrite(file, more);
        return readFile(file);
    }

    // The stripped file, written where exiftool can read it.
    std::filesystem::path strip(const std::string& jpeg, const std::string& name = "out.jpg") {
        // The strip only describes its edits, which are then applied to the same bytes they were
        // computed from.
        const auto edits = JpegMetadataSegments::stripLocation(bytesOf(jpeg));
        const auto out = edits.appliedTo(bytesOf(jpeg));
        const auto file = dir_ / name;
        writeFile(file, std::string(asText(out)));
        return file;
    }

    // Checks the result from outside with exiftool and from inside with the class's own reader.
    // The second argument has to be the strip's input, since its coded scan must come back byte
    // for byte.
    void expectClean(const std::filesystem::path& file, const std::string& original) {
        const std::string report = dump(file);
        EXPECT_EQ(locationLines(report), "") << report;
        EXPECT_EQ(report.find("Warning"), std::string::npos) << report;
        EXPECT_NE(report.find("Make                            : Kestrum"), std::string::npos) << report;
        EXPECT_EQ(jpegScan(readFile(file)), jpegScan(original));
        const std::string stripped = readFile(file);
        for (const MetadataBlock& block : JpegMetadataSegments::read(bytesOf(stripped))) {
            EXPECT_FALSE(block.carriesLocation) << metadataBlockKindName(block.kind) << " at " << block.offset;
            // A block that the reader could not parse may show no location simply because nobody
            // could look inside, so being parsed is demanded as well.
            EXPECT_TRUE(block.parsed) << metadataBlockKindName(block.kind) << " at " << block.offset;
        }
    }

    TempDir dir_;
};

TEST_F(JpegMetadataSegmentsTest, ExifAndXmpLocationGoesInPlace) {
    // The returned bytes are not used; the call leaves camera.jpg on disk, where the next exiftool
    // run adds XMP to it.
    camera(kExifGps);
    exiftoolWrite(dir_ / "camera.jpg", {"-XMP-exif:GPSLatitude=48.8566N", "-XMP-photoshop:City=Paris",
                                        "-XMP-iptcExt:LocationShownCity=Paris", "-XMP-dc:Title=Trip"});
    const std::string tagged = readFile(dir_ / "camera.jpg");
    ASSERT_NE(locationLines(dump(dir_ / "camera.jpg")), "");
    const auto file = strip(tagged);
    expectClean(file, tagged);
    EXPECT_EQ(readFile(file).size(), tagged.size()) << "Exif and XMP keep their size";
    EXPECT_NE(dump(file).find("Title                           : Trip"), std::string::npos);
    EXPECT_NE(dump(file).find("DateTimeOriginal                : 2024:05:06 07:08:09"), std::string::npos);
}

TEST_F(JpegMetadataSegmentsTest, SecondExifSegmentIsStrippedToo) {
    // Both variants come from the same picture and differ in their tags, so the GPS block of one
    // can be spliced into the other after its own Exif segment.
    const std::string plain = camera();
    const std::string withGps = camera(kExifGps);
    std::string exif;
    for (const auto& segment : testing::jpegSegments(withGps)) {
        if (segment.marker == 0xE1 && segment.payload.rfind("Exif", 0) == 0) exif = jpegSegment(0xE1, segment.payload);
    }
    ASSERT_FALSE(exif.empty());
    const std::string twice = testing::withSegmentsAfterApps(plain, exif);
    writeFile(dir_ / "twice.jpg", twice);
    ASSERT_NE(locationLines(dump(dir_ / "twice.jpg")), "");
    expectClean(strip(twice), twice);
}

TEST_F(JpegMetadataSegmentsTest, NothingToStripGivesNoEdits) {
    // A title and keywords put XMP and IPTC blocks in the file, so their mere presence must not
    // lead to an edit.
    const std::string plain = camera({"-XMP-dc:Title=Trip", "-IPTC:Keywords=holiday"});
    EXPECT_TRUE(JpegMetadataSegments::stripLocation(bytesOf(plain)).empty());
}

}  // namespace
}  // namespace kestrum
