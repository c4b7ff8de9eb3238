// Tag directories built by hand: the GPS directory taken out in place, and
// structures that loop, point past their end or share bytes with location.
#include "conversion/metadata/tiff_structure.h"

#include <gtest/gtest.h>

#include "conversion/metadata/byte_reader.h"
#include "conversion/metadata/metadata_rewrite_error.h"
#include "support/byte_order.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace kestrum {
namespace {

using testing::TempDir;

using testing::le16;
using testing::le32;
// A TIFF rational is two 32-bit numbers, numerator first, so it takes 8 bytes and never fits in an
// entry's 4-byte value field.
std::string rational(std::uint32_t n, std::uint32_t d) { return le32(n) + le32(d); }

// A little-endian structure laid out directory after directory, each followed by
// its out-of-line values.
struct Entry {
    std::uint16_t tag;
    std::uint16_t type;
    // Written as given and not derived from the value, so that a test can claim a count that is
    // not true.
    std::uint32_t count;
    // Up to 4 bytes are stored in the entry itself and longer values after the directory. Leave it
    // empty when directory or offset is set, because those take its place.
    std::string value;                      // the value's bytes
    int directory = -1;                     // a pointer to this directory
    std::optional<std::uint32_t> offset;    // a value offset given outright
};
struct Directory {
    std::vector<Entry> entries;
    // Index of the directory that follows in the chain. With -1 a zero offset is written, which
    // ends the chain.
    int next = -1;
};

struct Built {
    std::string bytes;
    std::vector<std::uint32_t> directories;  // where each directory is
    std::vector<std::vector<std::uint32_t>> values;  // where each entry's out-of-line value is
};

// Works in two passes because pointers may lead forward: the first fixes all offsets, the second
// writes bytes using them. Both must agree on which values lie outside their entry, or the offsets
// point to the wrong place.
Built build(const std::vector<Directory>& directories) {
    Built built;
    // First pass: where everything goes.
    std::uint32_t at = 8;
    for (const Directory& d : directories) {
        built.directories.push_back(at);
        // An entry count of 2 bytes, 12 for an entry, and 4 for the next offset. The three entries
        // of camera take 42 bytes, so its first value lies at 50.
        at += 2 + 12 * static_cast<std::uint32_t>(d.entries.size()) + 4;
        built.values.emplace_back();
        for (const Entry& e : d.entries) {
            // Recorded for entries without an outside value too, so that indexes match the
            // entries. For those the number has no use.
            built.values.back().push_back(at);
            // Values are padded to an even length, and the second pass adds the same zero byte.
            if (e.value.size() > 4 && !e.offset) at += static_cast<std::uint32_t>(e.value.size() + e.value.size() % 2);
        }
    }
    std::string bytes = "II*" + std::string(1, '\0') + le32(8);
    for (std::size_t i = 0; i < directories.size(); ++i) {
        const Directory& d = directories[i];
        std::string values;
        bytes += le16(static_cast<std::uint32_t>(d.entries.size()));
        for (std::size_t j = 0; j < d.entries.size(); ++j) {
            const Entry& e = d.entries[j];
            bytes += le16(e.tag) + le16(e.type) + le32(e.count);
            // A directory index wins over a given offset, and that wins over the value.
            if (e.directory >= 0) bytes += le32(built.directories[static_cast<std::size_t>(e.directory)]);
            else if (e.offset) bytes += le32(*e.offset);
            else if (e.value.size() <= 4) bytes += e.value + std::string(4 - e.value.size(), '\0');
            else {
                bytes += le32(built.values[i][j]);
                values += e.value + std::string(e.value.size() % 2, '\0');
            }
        }
        bytes += le32(d.next >= 0 ? built.directories[static_cast<std::size_t>(d.next)] : 0) + values;
    }
    built.bytes = bytes;
    return built;
}

// Type numbers from the TIFF standard. Three rationals take 24 bytes and are therefore stored
// outside the entry.
constexpr std::uint16_t kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kUndefined = 7;

// The count includes the closing zero byte, so N has a count of 2 and still fits inside its entry.
Entry ascii(std::uint16_t tag, const std::string& text) { return Entry{tag, kAscii, static_cast<std::uint32_t>(text.size() + 1), text + '\0'}; }
Entry pointer(std::uint16_t tag, int directory) { return Entry{tag, kLong, 1, {}, directory}; }

Directory gpsDirectory() {
    return Directory{{ascii(1, "N"),
                      Entry{2, kRational, 3, rational(48, 1) + rational(51, 1) + rational(2396, 100)},
                      ascii(3, "E"),
                      Entry{4, kRational, 3, rational(2, 1) + rational(21, 1) + rational(792, 100)}}};
}

// IFD0 (Make, Exif and GPS pointers), the Exif directory, the GPS directory.
std::vector<Directory> camera() {
    // Tests change this by position: entry 2 of directory 0 is the GPS pointer, and entry 1 of
    // directory 2 is the latitude. Laid out by build, the Exif directory starts at 58, its date at
    // 76 and the GPS directory at 96.
    return {Directory{{ascii(0x010F, "Kestrum"), pointer(0x8769, 1), pointer(0x8825, 2)}},
            Directory{{ascii(0x9003, "2024:05:06 07:08:09")}}, gpsDirectory()};
}

std::string exiftool(const std::string& structure) {
    const TempDir dir;
    testing::writeFile(dir / "item.exif", structure);
    // The group name is printed on the line of a tag, so a search for GPS finds anything left in
    // that group, whatever the tag is called.
    return testing::runTool({"exiftool", "-a", "-G1", "-s", "-n", (dir / "item.exif").string()}).output;
}

// Only the first block is looked at. It stands for the structure itself, and XMP held inside it
// comes as a later block.
bool parsed(const std::string& structure) {
    const auto blocks = TiffStructure::read(asBytes(structure));
    return !blocks.empty() && blocks.front().parsed;
}

TEST(TiffStructureTest, GpsDirectoryIsTakenOutInPlace) {
    const Built built = build(camera());
    const std::string before = exiftool(built.bytes);
    ASSERT_NE(before.find("GPSLatitude"), std::string::npos) << before;
    ASSERT_TRUE(TiffStructure::read(asBytes(built.bytes)).front().carriesLocation);

    const ByteEdits edits = TiffStructure::stripLocation(asBytes(built.bytes));
    const auto out = edits.appliedTo(asBytes(built.bytes));
    const std::string stripped(asText(out));
    // Offsets in the structure count from its start, so an unchanged size lets the remaining ones
    // stay valid.
    EXPECT_EQ(stripped.size(), built.bytes.size());
    const std::string after = exiftool(stripped);
    EXPECT_EQ(after.find("GPS"), std::string::npos) << after;
    EXPECT_EQ(after.find("Warning"), std::string::npos) << after;
    EXPECT_NE(after.find("Make                            : Kestrum"), std::string::npos) << after;
    EXPECT_NE(after.find("DateTimeOriginal                : 2024:05:06 07:08:09"), std::string::npos) << after;
    // The GPS directory and its values are zeros now; the Exif directory did not move.
    const std::uint32_t gps = built.directories[2];
    // The GPS directory was built last, so everything from 96 to the end at 198 belongs to it and
    // must be zero.
    EXPECT_EQ(stripped.substr(gps), std::string(built.bytes.size() - gps, '\0'));
    EXPECT_EQ(stripped.substr(built.directories[1], gps - built.directories[1]),
              built.bytes.substr(built.directories[1], gps - built.directories[1]));
    EXPECT_FALSE(TiffStructure::read(out).front().carriesLocation);
    // A second strip finds nothing to do, which also shows that the first left no half-removed
    // pointer.
    EXPECT_TRUE(TiffStructure::stripLocation(out).empty());
}

TEST(TiffStructureTest, GpsBehindEveryDirectoryGoes) {
    // A second image directory in the chain and a sub-image directory, each with GPS.
    const std::vector<Directory> directories{
        Directory{{ascii(0x010F, "Kestrum"), Entry{0x014A, kLong, 1, {}, 1}}, 2},
        Directory{{pointer(0x8825, 3)}},
        Directory{{pointer(0x8825, 4)}},
        gpsDirectory(),
        gpsDirectory(),
    };
    const Built built = build(directories);
    const auto out = TiffStructure::stripLocation(asBytes(built.bytes)).appliedTo(asBytes(built.bytes));
    EXPECT_FALSE(TiffStructure::read(out).front().carriesLocation);
    // Looks for the bytes of 48/1 in the whole output. Unlinking a GPS directory without clearing
    // its values would fail here.
    EXPECT_EQ(std::string(asText(out)).find(rational(48, 1)), std::string::npos);
}

TEST(TiffStructureTest, StructuresThatDoNotHoldTogetherAreUnparsedAndRefused) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::vector<Case> cases;
    {
        auto d = camera();
        d[0].next = 0;  // IFD0 follows itself
        cases.push_back({"a directory loop", build(d).bytes});
    }
    {
        auto d = camera();
        d[1].entries.push_back(pointer(0x8825, 0));  // the Exif directory points back at IFD0
        cases.push_back({"a pointer back to the first directory", build(d).bytes});
    }
    {
        auto d = camera();
        d[0].entries[2] = Entry{0x8825, kLong, 1, {}, -1, 0x7FFFFFF0};
        cases.push_back({"a GPS pointer past the end", build(d).bytes});
    }
    {
        auto d = camera();
        // 0x40000000 rationals of 8 bytes make 2 to the power of 33, which is 0 in 32 bits. The
        // offset 8 is inside the structure, so only a size worked out in wider numbers shows the
        // overrun.
        d[2].entries[1] = Entry{2, kRational, 0x40000000, {}, -1, 8};
        cases.push_back({"a GPS value of a huge count", build(d).bytes});
    }
    {
        auto d = camera();
        // Without a known size for the type, the length of the value cannot be worked out, so its
        // bytes could not be cleared.
        d[2].entries[1].type = 99;
        cases.push_back({"a GPS value of an unknown type", build(d).bytes});
    }
    {
        std::string bytes = build(camera()).bytes;
        // The entry count of the first directory sits right after the 8-byte header. 65535 entries
        // would need 786426 bytes, and the structure has 198.
        bytes.replace(8, 2, le16(0xFFFF));  // IFD0 claims 65535 entries
        cases.push_back({"a directory longer than the structure", bytes});
    }
    {
        // There is no loop and no bad offset here: each directory is 18 bytes with its text inside
        // the entry. The number of directories alone must lead to the refusal.
        std::vector<Directory> chain(2000, Directory{{ascii(0x010F, "K")}});
        for (int i = 0; i + 1 < 2000; ++i) chain[static_cast<std::size_t>(i)].next = i + 1;
        cases.push_back({"a chain of 2000 directories", build(chain).bytes});
    }
    cases.push_back({"not TIFF", "XX*\0\x08\0\0\0"});
    // The plus sign is 43, the version number of BigTIFF, where classic TIFF has an asterisk, 42.
    cases.push_back({"BigTIFF", std::string("II+\0\x08\0\0\0\0\0\0\0\0\0\0\0", 16)});
    cases.push_back({"cut in the header", "II*"});
    for (const Case& c : cases) {
        EXPECT_FALSE(parsed(c.bytes)) << c.name;
        // Read reports such a structure as unparsed, while the strip has to throw, so a caller
        // cannot take it for a file without location.
        EXPECT_THROW(TiffStructure::stripLocation(asBytes(c.bytes)), MetadataRewriteError) << c.name;
    }
}

// Location that shares its bytes with other data cannot be overwritten.
TEST(TiffStructureTest, GpsValuesOverOtherDataAreRefused) {
    auto d = camera();
    Built first = build(d);
    // The latitude's rationals point at the Exif directory's date.
    d[2].entries[1] = Entry{2, kRational, 3, {}, -1, first.values[1][0]};
    const std::string sharing = build(d).bytes;
    // The structure is still readable, so it is the strip that must notice the overlap: clearing
    // the latitude would wipe out the date.
    EXPECT_TRUE(parsed(sharing));
    EXPECT_THROW(TiffStructure::stripLocation(asBytes(sharing)), MetadataRewriteError);

    // In a TIFF file the strips are image data: a GPS value over them is refused too.
    auto file = camera();
    file[0].entries.push_back(Entry{0x0111, kLong, 1, le32(4)});   // strip offset: in the header
    file[0].entries.push_back(Entry{0x0117, kLong, 1, le32(200)}); // strip length: over everything
    // Two more entries move the GPS directory to 120 and the latitude to 174, and a strip from 4
    // to 204 covers both.
    EXPECT_THROW(TiffStructure::stripLocation(asBytes(build(file).bytes)), MetadataRewriteError);
}

TEST(TiffStructureTest, XmpThatCannotBeParsedIsTakenOut) {
    auto d = camera();
    d[0].entries.push_back(Entry{700, kUndefined, 26, "<x:xmpmeta><exif:GPSLat 1N"});
    // Takes the count from the text, so the two stay equal if the text is edited.
    d[0].entries.back().count = static_cast<std::uint32_t>(d[0].entries.back().value.size());
    const Built built = build(d);
    const auto blocks = TiffStructure::read(asBytes(built.bytes));
    // The structure's own block comes first and the XMP it holds second.
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[1].kind, MetadataBlockKind::xmp);
    EXPECT_FALSE(blocks[1].parsed);
    // Broken XMP does not lead to a refusal as a broken directory does: its entry can be removed
    // whole without understanding the content.
    const auto out = TiffStructure::stripLocation(asBytes(built.bytes)).appliedTo(asBytes(built.bytes));
    const auto after = TiffStructure::read(out);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_TRUE(after[0].parsed);
    // The text itself must be gone from the bytes, and not just the entry that pointed to it.
    EXPECT_EQ(std::string(asText(out)).find("xmpmeta"), std::string::npos);
    EXPECT_NE(exiftool(std::string(asText(out))).find("Make                            : Kestrum"), std::string::npos);
}

}  // namespace
}  // namespace kestrum
