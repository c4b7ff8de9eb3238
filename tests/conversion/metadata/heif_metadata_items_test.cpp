// HEIC and AVIF stripped of location by rewriting their Exif and XMP items, in the
// layouts real writers make: judged with exiftool, heif-info, decoding through
// libheif, and the image items' bytes.
#include "conversion/metadata/heif_metadata_items.h"

#include <gtest/gtest.h>

#include "conversion/metadata/byte_reader.h"
#include "conversion/metadata/metadata_blocks.h"
#include "conversion/metadata/metadata_rewrite_error.h"
#include "support/heif_layout.h"
#include "support/image_fixtures.h"
#include "support/jpeg_splice.h"
#include "support/location_fixtures.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"
#include "support/zlib_tool.h"

namespace kestrum {
namespace {

using testing::exiftoolWrite;
using testing::HeifLayout;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// The same test guards each fixture before stripping and judges the result after it, so a report
// that locationLines cannot read fails the first check instead of passing the second.
bool mentionsLocation(const std::string& text) { return !testing::locationLines(text).empty(); }

// tagged() makes the source bytes, the tests respell them with HeifLayout::relayout, and
// expectStripped() runs the strip and every check on its result. The tools need real files, so the
// bytes pass through dir_ under a few fixed names that later calls overwrite.
class HeifMetadataItemsTest : public ::testing::Test {
protected:
    void SetUp() override { testing::startImageLibraries(); }

    // A HEIC or AVIF made by libvips and tagged by exiftool (iloc version 0, base offsets).
    std::string tagged(const std::string& name, bool withLocation = true) {
        // The extension in `name` picks the encoder, so "photo.avif" gives AVIF and "photo.heic"
        // gives HEIC.
        const auto file = dir_ / name;
        testing::save(testing::gradientImage(96, 64), file, "[Q=90]");
        exiftoolWrite(file, testing::kCameraTags);
        // Without location only the camera tags are written, for a test that adds its own location
        // somewhere else.
        if (withLocation) {
            exiftoolWrite(file, testing::kExifGpsTags);
            exiftoolWrite(file, testing::kXmpLocationTags);
        }
        return readFile(file);
    }

    std::filesystem::path write(const std::string& name, const std::string& bytes) {
        writeFile(dir_ / name, bytes);
        return dir_ / name;
    }

    // exiftool's report of the file, and of each Exif and XMP item on its own (it
    // cannot read items kept in idat, nor deflated XMP).
    std::string fullReport(const std::filesystem::path& file) {
        // The reports are joined into one text, so a single search covers the file as a whole and
        // each item read alone.
        std::string text = testing::exiftoolReport(file);
        for (const auto& item : HeifLayout::parse(readFile(file)).items) {
            // The first four bytes are read as a number below, so an item needs more than four to
            // hold anything after them.
            if (item.type == "Exif" && item.data.size() > 4) {
                // An Exif item opens with a big-endian count of the bytes between that field and
                // the TIFF header. A count of 6 gives start 10, skipping an "Exif" prefix with its
                // two zeros; a count of 0 gives start 4.
                const std::size_t start = 4 + ByteReader::u32At(asBytes(item.data), 0, ByteOrder::bigEndian);
                // A start past the end would make substr throw. Plain text such as "not an Exif
                // item at all" reads as a count of 0x6E6F7420, far beyond its 23 bytes, so an item
                // like that is passed over.
                if (start <= item.data.size()) text += testing::exiftoolReport(write("item.exif", item.data.substr(start)));
            } else if (item.type == "mime" && item.contentType == "application/rdf+xml") {
                text += testing::exiftoolReport(write("item.xmp", item.encoding == "deflate" ? testing::zlibInflated(item.data) : item.data));
            }
        }
        return text;
    }

    // libvips opens files lazily; copy_memory decodes every pixel now, so the image no longer
    // depends on a file that a later call may overwrite.
    vips::VImage decoded(const std::filesystem::path& file) {
        return vips::VImage::new_from_file(file.c_str()).copy_memory();
    }

    // The strip of `bytes` is a HEIF file that libheif reads as the same picture,
    // with the same image items, the camera data, and no location.
    void expectStripped(const std::string& bytes, const std::string& what) {
        SCOPED_TRACE(what);
        const auto input = write("in.heif", bytes);
        // Both assertions check the fixture: a file that libheif cannot read, or one without
        // visible location, would make the checks after the strip meaningless. A failed ASSERT
        // leaves only this helper, so the caller goes on to its next layout.
        ASSERT_EQ(testing::runTool({"heif-info", input.string()}).status, 0) << "the fixture is broken";
        ASSERT_TRUE(mentionsLocation(fullReport(input)));

        // stripLocation returns edits and leaves its input alone; they are applied to the same
        // bytes they were worked out from.
        const auto edits = HeifMetadataItems::stripLocation(asBytes(bytes));
        const auto out = write("out.heif", std::string(asText(edits.appliedTo(asBytes(bytes)))));
        const std::string stripped = readFile(out);
        EXPECT_EQ(testing::runTool({"heif-info", out.string()}).status, 0);
        const std::string after = fullReport(out);
        EXPECT_FALSE(mentionsLocation(after)) << after;
        // The camera tags must still be there, or a strip that threw away all metadata would pass.
        EXPECT_TRUE(testing::reports(after, "Make", "Kestrum")) << after;
        EXPECT_TRUE(testing::reports(after, "DateTimeOriginal", "2024:05:06 07:08:09")) << after;
        // The raw bytes are searched as well, because a leftover XMP packet that no item points to
        // would not show in the reports. Exif stores its GPS tags as numbers, so this finds only
        // the XMP spelling, and only where it is not compressed.
        EXPECT_EQ(stripped.find("GPSLatitude"), std::string::npos) << "no location left in the bytes";
        EXPECT_FALSE(MetadataBlocks::needsStrip(MetadataBlocks::read(asBytes(stripped))));
        // Only the bytes of the image items are compared, as their place in the file may change.
        // Comparing inside EXPECT_TRUE keeps binary data out of the failure message.
        EXPECT_TRUE(HeifLayout::parse(stripped).codedData() == HeifLayout::parse(bytes).codedData())
            << "the image items changed";
        // libvips subtracts into a signed format, so a pixel that got darker does not wrap round,
        // and a maximum of 0.0 means every band of every pixel is equal.
        EXPECT_EQ((decoded(input) - decoded(out)).abs().max(), 0.0) << "the decoded pixels differ";
    }

    TempDir dir_;
};

TEST_F(HeifMetadataItemsTest, ItemsAsLibheifAndExiftoolWriteThemAreStrippedInPlace) {
    for (const std::string name : {"photo.heic", "photo.avif"}) {
        const std::string bytes = tagged(name);
        expectStripped(bytes, name);
        // With the total length unchanged, the item locations already in the file can stay as they
        // are.
        EXPECT_EQ(HeifMetadataItems::stripLocation(asBytes(bytes)).sizeAfter(bytes.size()), bytes.size())
            << "nothing moves when Exif and XMP keep their size";
    }
}

// Every way of writing item locations, with the metadata rewritten in place, and
// with an unparseable Exif item that must go (so everything after it moves).
TEST_F(HeifMetadataItemsTest, EveryItemLocationLayoutIsRewritten) {
    using Options = HeifLayout::Options;
    // The last three arguments are the widths in bytes of iloc fields. A width of 0 leaves the
    // field out and its value counts as 0: with offset 0 and base 4, the base offset alone places
    // the item.
    const auto layout = [](int version, unsigned offset, unsigned length, unsigned base) {
        Options options;
        options.ilocVersion = version;
        options.offsetSize = offset;
        options.lengthSize = length;
        options.baseOffsetSize = base;
        return options;
    };
    struct Case {
        const char* name;
        Options options;
    };
    std::vector<Case> cases{
        {"version 0, 4-byte offsets", layout(0, 4, 4, 0)},
        {"version 0, base offsets only", layout(0, 0, 4, 4)},
        {"version 1, 8-byte fields", layout(1, 8, 8, 8)},
        {"version 2, 4-byte offsets", layout(2, 4, 4, 0)},
        {"version 1, base and offsets", layout(1, 4, 4, 4)},
    };
    // Data in idat needs a construction method, a field that iloc has only from version 1 on, so
    // neither idat case uses version 0.
    cases.push_back({"metadata in idat", layout(1, 4, 4, 0)});
    cases.back().options.metadataInIdat = true;
    cases.push_back({"metadata in idat, version 2, base offsets", layout(2, 8, 4, 4)});
    cases.back().options.metadataInIdat = true;
    cases.push_back({"metadata in two extents", layout(1, 4, 8, 0)});
    // An item in two extents has to be joined before it can be parsed.
    cases.back().options.splitMetadata = true;
    cases.push_back({"infe version 3 and extent indexes", layout(2, 4, 4, 0)});
    // infe version 3 widens item IDs to 32 bits, as iloc version 2 does. A nonzero index size adds
    // one more field to each extent, which a reader must step over to find the offset.
    cases.back().options.infeVersion = 3;
    cases.back().options.indexSize = 4;
    cases.push_back({"media data before meta", layout(1, 4, 4, 0)});
    // With the media data ahead of meta, a change in the size of meta no longer shifts the coded
    // image, unlike in the usual order.
    cases.back().options.mediaDataFirst = true;

    const std::string heic = tagged("photo.heic");
    // Each case is copied, because its options are changed for the second half of the loop.
    for (Case c : cases) {
        expectStripped(HeifLayout::relayout(heic, c.options), std::string(c.name) + ", in place");
        c.options.extraExif = "not an Exif item at all";
        const std::string broken = HeifLayout::relayout(heic, c.options);
        // One item more than the source proves that the broken Exif item got in; otherwise the
        // second pass would only repeat the first.
        ASSERT_EQ(HeifLayout::parse(broken).items.size(), HeifLayout::parse(heic).items.size() + 1);
        expectStripped(broken, std::string(c.name) + ", an item removed");
        const auto stripped = HeifMetadataItems::stripLocation(asBytes(broken)).appliedTo(asBytes(broken));
        // The count must drop back by one: the item's entry goes too, not just its content.
        EXPECT_EQ(HeifLayout::parse(std::string(asText(stripped))).items.size(), HeifLayout::parse(heic).items.size())
            << c.name;
    }
}

// libheif's own writer: a grid in idat, a thumbnail, and XMP kept deflated.
TEST_F(HeifMetadataItemsTest, DeflatedXmpAndGridsInIdat) {
    const auto jpeg = dir_ / "source.jpg";
    testing::save(testing::gradientImage(96, 64), jpeg, "[Q=95]");
    exiftoolWrite(jpeg, testing::kCameraTags);
    exiftoolWrite(jpeg, testing::kExifGpsTags);
    exiftoolWrite(jpeg, testing::kXmpLocationTags);
    const auto heic = dir_ / "encoded.heic";
    // heif-enc carries the JPEG's Exif and XMP over into the HEIC. The "-t 32" option asks for the
    // thumbnail, and the compression flag for the deflated XMP that is asserted below.
    ASSERT_EQ(testing::runTool({"heif-enc", "-q", "80", "-t", "32", "--enable-metadata-compression", jpeg.string(), "-o",
                                heic.string()}).status,
              0);
    const std::string bytes = readFile(heic);
    const auto layout = HeifLayout::parse(bytes);
    const auto* xmp = layout.find("mime");
    ASSERT_TRUE(xmp && xmp->encoding == "deflate") << "the fixture keeps its XMP deflated";
    ASSERT_TRUE(MetadataBlocks::needsStrip(MetadataBlocks::read(asBytes(bytes))));
    expectStripped(bytes, "as written");

    HeifLayout::Options options;
    options.ilocVersion = 2;
    options.metadataInIdat = true;
    expectStripped(HeifLayout::relayout(bytes, options), "metadata in idat too");

    const auto stripped = HeifMetadataItems::stripLocation(asBytes(bytes)).appliedTo(asBytes(bytes));
    const auto strippedLayout = HeifLayout::parse(std::string(asText(stripped)));
    const auto* newXmp = strippedLayout.find("mime");
    ASSERT_TRUE(newXmp);
    EXPECT_EQ(newXmp->encoding, "deflate");
    // The item's data is searched without inflating it, so finding the title shows both that it
    // survived and that the new stream holds its text literally.
    EXPECT_NE(newXmp->data.find("Trip"), std::string::npos) << "stored deflate blocks keep the text readable";
}

// XMP may also sit in a top-level "uuid" box, outside the items.
TEST_F(HeifMetadataItemsTest, XmpInATopLevelBoxIsStrippedInItsPlace) {
    const std::string uuid("\xBE\x7A\xCF\xCB\x97\xA9\x42\xE8\x9C\x71\x99\x94\x91\xE3\xAF\xAC", 16);
    const auto box = [&](const std::string& packet) {
        // The box size counts its own header: 4 bytes of size, 4 of type and 16 of UUID. A packet
        // of 100 bytes gives 124, written big-endian as 00 00 00 7C.
        const std::uint32_t size = static_cast<std::uint32_t>(packet.size() + 24);
        return std::string{static_cast<char>(size >> 24), static_cast<char>(size >> 16), static_cast<char>(size >> 8),
                           static_cast<char>(size)} + "uuid" + uuid + packet;
    };
    // The HEIC itself has no location, so the box is the only place where the strip can find any.
    const std::string heic = tagged("photo.heic", false);
    const std::string packet = testing::xmpPacket("exif:GPSLatitude='48,51.4N' dc:format='image/heic'");
    expectStripped(heic + box(packet), "an XMP box after the media data");
    // A packet in this box that does not parse makes the strip throw, whereas an Exif item that
    // does not parse is removed.
    EXPECT_THROW(HeifMetadataItems::stripLocation(asBytes(heic + box("<x:xmpmeta><unclosed"))), MetadataRewriteError);
    // A content-credentials manifest cannot be read nor moved out of the way.
    const std::string manifest = std::string("\0\0\0\x29uuid\xD8\xFE\xC3\xD6\x1B\x0E\x48\x3C\x92\x97\x58\x28\x87\x7E\xC4\x81", 24) +
                                 "a signed manifest";
    const std::string signed_ = heic + manifest;
    EXPECT_TRUE(MetadataBlocks::needsStrip(MetadataBlocks::read(asBytes(signed_))));
    EXPECT_THROW(HeifMetadataItems::stripLocation(asBytes(signed_)), MetadataRewriteError);
}

// Layouts that cannot be rewritten safely are refused; the caller re-encodes.
TEST_F(HeifMetadataItemsTest, LayoutsThatCannotMoveAreRefused) {
    const std::string heic = tagged("photo.heic");
    // Where alsoInPlace is false, the layout must first be accepted with metadata that keeps its
    // size, which shows that the refusal comes from moving data and not from the layout itself.
    const auto refused = [&](HeifLayout::Options options, const char* name, bool alsoInPlace) {
        if (!alsoInPlace) {
            const std::string inPlace = HeifLayout::relayout(heic, options);
            EXPECT_NO_THROW(HeifMetadataItems::stripLocation(asBytes(inPlace))) << name << ": in place it works";
        }
        // An unparseable item has to be removed, which forces whatever follows it to move.
        options.extraExif = "not an Exif item at all";
        const std::string bytes = HeifLayout::relayout(heic, options);
        try {
            // A try block is used instead of EXPECT_THROW so that the error's code can be checked
            // as well as its type.
            HeifMetadataItems::stripLocation(asBytes(bytes));
            ADD_FAILURE() << name << ": not refused";
        } catch (const MetadataRewriteError& error) {
            EXPECT_EQ(error.code(), MetadataRewriteErrorCode::cannotRewrite) << name;
        }
    };
    HeifLayout::Options derived;
    derived.ilocVersion = 1;
    derived.indexSize = 4;
    derived.derivedItem = true;
    refused(derived, "an item built from another item", false);
    HeifLayout::Options toEnd;
    toEnd.lastExtentToEnd = true;
    refused(toEnd, "an extent that runs to the end of the file", false);
    HeifLayout::Options movie;
    // A movie box has sample tables with file offsets of their own, which go stale when media data
    // moves and which iloc knows nothing about.
    movie.trailingBox = "moov";
    refused(movie, "a movie box", false);
    HeifLayout::Options shared;
    // Here Exif and image share bytes, so even a rewrite that keeps its size would change the
    // picture; that is why the last argument is true.
    shared.exifOverImage = true;
    refused(shared, "Exif over the image's bytes", true);
}

}  // namespace
}  // namespace kestrum
