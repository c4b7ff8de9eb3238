// Location removed from every container the converter strips without re-encoding,
// judged with exiftool, by the coded image's bytes, and by decoding both files.
#include "conversion/metadata/metadata_blocks.h"

#include <set>

#include <gtest/gtest.h>

#include "conversion/metadata/byte_reader.h"
#include "conversion/metadata/crc32.h"
#include "conversion/metadata/metadata_rewrite_error.h"
#include "support/coded_image_data.h"
#include "support/image_fixtures.h"
#include "support/location_fixtures.h"
#include "support/temp_dir.h"

namespace kestrum {
namespace {

using testing::exiftoolWrite;
using testing::kExifGpsTags;
using testing::kIptcPlaceTags;
using testing::kXmpLocationTags;
using testing::locationLines;
using testing::reports;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Text after the last newline counts as a line, a final newline adds no empty one, and empty lines
// in between are kept: "a\n\nb" gives "a", "" and "b".
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto end = std::min(text.find('\n', at), text.size());
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// Whole lines are collected in a set, so repeats collapse and the warnings of two reports can be
// compared without regard to order.
std::set<std::string> warnings(const std::string& text) {
    std::set<std::string> found;
    for (const std::string& line : lines(text)) {
        if (line.find("Warning") != std::string::npos) found.insert(line);
    }
    return found;
}

// A PNG text chunk spliced in before IEND.
std::string withPngText(const std::string& png, const std::string& keyword, const std::string& text) {
    const std::string data = keyword + std::string(1, '\0') + text;
    std::string chunk;
    // The length is big-endian and counts only the data, without type or checksum. "Location", a
    // zero byte and "Paris" make 14, written 00 00 00 0E.
    for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(static_cast<char>(data.size() >> shift));
    // The checksum of a PNG chunk covers its type and data but not its length, so these two are
    // joined first.
    const std::string typed = "tEXt" + data;
    const std::uint32_t crc = crc32(asBytes(typed));
    chunk += typed;
    for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(static_cast<char>(crc >> shift));
    // IEND has no data, so it takes 12 bytes: length, type and checksum of 4 each. The PNG must
    // end right after it for this position to be correct.
    const auto iend = png.size() - 12;
    return png.substr(0, iend) + chunk + png.substr(iend);
}

struct Case {
    std::string name;  // also the fixture's file name: vips picks the format by it
    std::vector<std::vector<std::string>> tags;  // exiftool runs
    // A lambda without captures converts to this pointer; null means that nothing is spliced in.
    std::string (*splice)(const std::string&) = nullptr;
};

// fixture() turns a Case into a tagged file and strip() writes the stripped copy beside it, so the
// tests can compare the two files.
class MetadataBlocksTest : public ::testing::Test {
protected:
    void SetUp() override { testing::startImageLibraries(); }

    std::filesystem::path fixture(const Case& c) {
        const auto file = dir_ / c.name;
        testing::save(testing::gradientImage(96, 64), file);
        exiftoolWrite(file, testing::kCameraTags);
        for (const auto& tags : c.tags) exiftoolWrite(file, tags);
        // The splice comes after the exiftool runs, so none of them rewrites the file once the
        // extra bytes are in.
        if (c.splice) writeFile(file, c.splice(readFile(file)));
        return file;
    }

    std::filesystem::path strip(const std::filesystem::path& file) {
        const std::string bytes = readFile(file);
        const auto edits = MetadataBlocks::stripLocation(asBytes(bytes));
        // The prefix keeps the source file from being overwritten and leaves the extension as it
        // was.
        const auto out = dir_ / ("stripped-" + file.filename().string());
        writeFile(out, std::string(asText(edits.appliedTo(asBytes(bytes)))));
        return out;
    }

    TempDir dir_;
};

TEST_F(MetadataBlocksTest, LocationLeavesEveryContainerAndTheImageStays) {
    // JPEG, PNG and TIFF get IPTC place names as well. The PNG also gets a plain text chunk whose
    // keyword alone marks it as location.
    const std::vector<Case> cases{
        {"photo.jpg", {kExifGpsTags, kXmpLocationTags, kIptcPlaceTags}},
        {"photo.png", {kExifGpsTags, kXmpLocationTags, kIptcPlaceTags},
         [](const std::string& png) { return withPngText(png, "Location", "Paris"); }},
        {"photo.tiff", {kExifGpsTags, kXmpLocationTags, kIptcPlaceTags}},
        {"photo.webp", {kExifGpsTags, kXmpLocationTags}},
        {"photo.heic", {kExifGpsTags, kXmpLocationTags}},
        {"photo.avif", {kExifGpsTags, kXmpLocationTags}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = fixture(c);
        const std::string before = testing::exiftoolReport(file);
        // Both checks need location in the fixture: exiftool must see it, and so must the
        // project's own reader.
        ASSERT_NE(locationLines(before), "") << before;
        const std::string original = readFile(file);
        ASSERT_TRUE(MetadataBlocks::needsStrip(MetadataBlocks::read(asBytes(original))));

        const auto out = strip(file);
        const std::string after = testing::exiftoolReport(out);
        EXPECT_EQ(locationLines(after), "") << after;
        EXPECT_TRUE(reports(after, "Make", "Kestrum")) << after;
        EXPECT_TRUE(reports(after, "DateTimeOriginal", "2024:05:06 07:08:09")) << after;
        // Only fixtures that had keywords before the strip are asked to have them after it.
        if (before.find("Keywords") != std::string::npos) {
            EXPECT_TRUE(reports(after, "Keywords", "holiday")) << after;
        }
        const auto newWarnings = warnings(after);
        const auto oldWarnings = warnings(before);
        // Warnings that the fixture already gave are accepted; one that appears only after the
        // strip means the rewrite damaged something.
        for (const std::string& warning : newWarnings) EXPECT_TRUE(oldWarnings.contains(warning)) << warning;
        EXPECT_FALSE(MetadataBlocks::needsStrip(MetadataBlocks::read(asBytes(readFile(out)))));

        const std::string coded = testing::codedImageData(file);
        // Two empty strings would compare equal, so the coded data must first be shown to exist.
        EXPECT_FALSE(coded.empty());
        EXPECT_TRUE(testing::codedImageData(out) == coded) << "the coded image changed";
        const vips::VImage a = vips::VImage::new_from_file(file.c_str());
        const vips::VImage b = vips::VImage::new_from_file(out.c_str());
        // The difference is signed, so 0.0 as its largest absolute value means that no pixel
        // changed in either direction.
        EXPECT_EQ((a - b).abs().max(), 0.0) << "the decoded pixels differ";
    }
}

TEST_F(MetadataBlocksTest, FilesWithoutLocationNeedNothing) {
    for (const std::string name : {"plain.jpg", "plain.png", "plain.tiff", "plain.webp", "plain.heic"}) {
        // The title makes sure there is XMP to read, so the answer comes from looking into a block
        // and not from having none.
        const auto file = fixture(Case{name, {{"-XMP-dc:Title=Trip"}}});
        const std::string bytes = readFile(file);
        EXPECT_FALSE(MetadataBlocks::needsStrip(MetadataBlocks::read(asBytes(bytes)))) << name;
        EXPECT_TRUE(MetadataBlocks::stripLocation(asBytes(bytes)).empty()) << name;
    }
}

TEST_F(MetadataBlocksTest, OtherFilesAreNotGuessedAt) {
    testing::save(testing::gradientImage(16, 16), dir_ / "anim.gif");
    // A real image in another format, plain text and an empty file are treated alike: no container
    // is named, and both reading and stripping throw instead of returning an empty result that
    // would look like a file without location.
    for (const std::string& bytes : {readFile(dir_ / "anim.gif"), std::string("not an image"), std::string()}) {
        EXPECT_FALSE(MetadataBlocks::containerOf(asBytes(bytes)));
        EXPECT_THROW(MetadataBlocks::read(asBytes(bytes)), MetadataRewriteError);
        EXPECT_THROW(MetadataBlocks::stripLocation(asBytes(bytes)), MetadataRewriteError);
    }
}

}  // namespace
}  // namespace kestrum
