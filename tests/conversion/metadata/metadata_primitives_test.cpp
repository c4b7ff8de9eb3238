// The small readers under the metadata strip: digests, zlib, the location-key rule,
// XMP packets and IPTC datasets.
#include <gtest/gtest.h>

#include "conversion/metadata/byte_reader.h"
#include "conversion/metadata/crc32.h"
#include "conversion/metadata/iptc_datasets.h"
#include "conversion/metadata/location_key.h"
#include "conversion/metadata/md5_digest.h"
#include "conversion/metadata/xmp_packet.h"
#include "conversion/metadata/zlib_stream.h"
#include "support/zlib_tool.h"

namespace kestrum {
namespace {

// Turns bytes into a string so that results can be compared with the text literals used here.
std::string textOf(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(MetadataDigestTest, KnownDigests) {
    EXPECT_EQ(md5Hex(asBytes("")), "D41D8CD98F00B204E9800998ECF8427E");
    // The digests are expected in upper-case hexadecimal, the form in which the tests also write
    // XMP GUIDs.
    EXPECT_EQ(md5Hex(asBytes("abc")), "900150983CD24FB0D6963F7D28E17F72");
    // 56 to 64 bytes: the length spills into a second padding block.
    EXPECT_EQ(md5Hex(asBytes("12345678901234567890123456789012345678901234567890123456789012345678901234567890")),
              "57EDF4A22BE3C955AC49DA2E2107B67A");
    // 56 bytes, the 0x80 marker and the 8-byte length make 65, one more than a block holds, so
    // this input needs a second block for its padding.
    EXPECT_EQ(md5Hex(asBytes(std::string(56, 'a'))), "3B0C8AC703F828B04C6C197006D17218");
    // This is the published check value of the CRC-32 that PNG uses. The PNG tests build their
    // chunks with the same function, so an error here would spoil them too.
    EXPECT_EQ(crc32(asBytes("123456789")), 0xCBF43926u);
}

TEST(ZlibStreamTest, InflatesWhatZlibWritesAndStoredBlocksReadBack) {
    std::string varied;
    // Numbers from 0 to 999 in a scattered order give text that repeats far less than the run of
    // 200000 equal letters beside it.
    for (int i = 0; i < 20000; ++i) varied += std::to_string(i * 7919 % 1000) + (i % 13 == 0 ? "\n" : " ");
    for (const std::string& text : {std::string("<x:xmpmeta/>"), std::string(200000, 'x'), varied, std::string()}) {
        const std::string stream = testing::zlibCompressed(text);
        ASSERT_FALSE(stream.empty());
        // The limit of 1048576 bytes lies well above the longest text, so it plays no part in this
        // test.
        const auto inflated = ZlibStream::inflate(asBytes(stream), 1 << 20);
        ASSERT_TRUE(inflated) << text.size();
        // Compared inside EXPECT_TRUE so that a failure does not print up to 200000 characters.
        EXPECT_TRUE(textOf(*inflated) == text);
        // A stored deflate block holds at most 65535 bytes, so the text of 200000 letters needs at
        // least four blocks.
        const auto stored = ZlibStream::stored(asBytes(text));
        // The stored stream is read by zlib itself and then by inflate, so a mistake shared by
        // this writer and this reader would still show.
        EXPECT_EQ(testing::zlibInflated(std::string(asText(stored))), text);
        EXPECT_TRUE(ZlibStream::inflate(stored, 1 << 20) == std::vector<std::uint8_t>(text.begin(), text.end()));
    }
}

TEST(ZlibStreamTest, DamagedStreamsAndBombsGiveNothing) {
    const std::string stream = testing::zlibCompressed(std::string(100000, 'a') + "tail");
    ASSERT_TRUE(ZlibStream::inflate(asBytes(stream), 1 << 20));
    // The text is 100004 bytes long. Going past the limit gives no result at all, not a shortened
    // one.
    EXPECT_FALSE(ZlibStream::inflate(asBytes(stream), 50000)) << "inflates past the limit";
    // The Adler-32 trailer takes 4 bytes, so cutting 5 also removes the last byte of the
    // compressed data.
    EXPECT_FALSE(ZlibStream::inflate(asBytes(stream.substr(0, stream.size() - 5)), 1 << 20)) << "cut short";
    std::string badCheck = stream;
    badCheck.back() ^= 1;
    EXPECT_FALSE(ZlibStream::inflate(asBytes(badCheck), 1 << 20)) << "Adler-32 mismatch";
    // The header is valid, but the next byte, FF, sets the final bit and the reserved block type
    // 3.
    EXPECT_FALSE(ZlibStream::inflate(asBytes(std::string("\x78\x9C\xFF\xFF\xFF\xFF", 6)), 1 << 20));
    // 0x78BB is 31 times 997, so the header's own check passes. Bit 0x20 of the second byte is
    // what announces the dictionary.
    EXPECT_FALSE(ZlibStream::inflate(asBytes(std::string("\x78\xBB\0\0\0\0", 6)), 1 << 20)) << "preset dictionary";
    EXPECT_FALSE(ZlibStream::inflate(asBytes(std::string("\x1F\x8B", 2)), 1 << 20)) << "gzip is not zlib";
}

TEST(LocationKeyTest, NamesThatSayWhere) {
    // The names cover different spellings of one idea: upper and lower case for GPS, with and
    // without a hyphen, and longer names such as LocationShown that begin with a place word.
    for (const char* name : {"GPSLatitude", "GpsLongitude", "gpsaltitude", "LatitudeDegrees", "Location",
                             "LocationShown", "Sub-location", "Sublocation", "City", "State", "Country",
                             "CountryCode", "ProvinceState", "Province-State", "WorldRegion",
                             "Country-PrimaryLocationName"}) {
        EXPECT_TRUE(isLocationKey(name)) << name;
    }
    // These keep the rule from growing too wide. CiAdrCity ends in City, and CountryOfOrigin and
    // Statement begin with Country and State, yet none of them counts as a location.
    for (const char* name : {"Title", "Make", "CiAdrCity", "DateTimeOriginal", "Description", "Creator",
                             "HasExtendedXMP", "CountryOfOrigin", "Statement"}) {
        EXPECT_FALSE(isLocationKey(name)) << name;
    }
    EXPECT_TRUE(isIptcLocationDataset(2, 90));
    EXPECT_TRUE(isIptcLocationDataset(2, 92));
    EXPECT_TRUE(isIptcLocationDataset(2, 101));
    EXPECT_FALSE(isIptcLocationDataset(2, 25));  // keywords
    // The record number matters as much as the dataset number: 1:90 names the character set of the
    // text, while 2:90 is the city.
    EXPECT_FALSE(isIptcLocationDataset(1, 90));
}

// 32 characters, the same length as the replacement used below, so swapping one for the other
// leaves the packet's size alone.
constexpr const char* kGuid = "0123456789ABCDEF0123456789ABCDEF";

// Wraps the body in a complete packet. Prefixes such as exif and dc are declared nowhere in it, so
// the reader has to accept them undeclared. The 8 bytes of white space before the end marker are
// the only room a packet has to grow.
std::string packet(const std::string& body) {
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">" +
           body + "</rdf:RDF></x:xmpmeta>\n      \n<?xpacket end=\"w\"?>";
}

TEST(XmpPacketTest, LocationPropertiesGoInEveryForm) {
    struct Case {
        const char* name;
        std::string body;
        // Strings that must be absent after the strip. Values are listed beside names, so leaving
        // a value behind under another name would fail.
        std::vector<std::string> gone;
        std::vector<std::string> kept;
    };
    const std::vector<Case> cases{
        {"attributes", "<rdf:Description rdf:about='' exif:GPSLatitude='48,51N' dc:format=\"image/jpeg\"\n exif:GPSLongitude=\"2,21E\"/>",
         {"GPSLatitude", "48,51N", "GPSLongitude"}, {"dc:format=\"image/jpeg\"", "rdf:about=''"}},
        {"elements", "<rdf:Description><exif:GPSAltitude>35/1</exif:GPSAltitude><dc:title><rdf:Alt><rdf:li>Trip</rdf:li></rdf:Alt></dc:title></rdf:Description>",
         {"GPSAltitude", "35/1"}, {"<rdf:li>Trip</rdf:li>"}},
        {"structures", "<rdf:Description><Iptc4xmpExt:LocationShown><rdf:Bag><rdf:li Iptc4xmpExt:City='Paris'><Iptc4xmpExt:Sublocation>Louvre</Iptc4xmpExt:Sublocation></rdf:li></rdf:Bag></Iptc4xmpExt:LocationShown><photoshop:City>Paris</photoshop:City><photoshop:Headline>Trip</photoshop:Headline></rdf:Description>",
         {"Paris", "Louvre", "LocationShown"}, {"<photoshop:Headline>Trip</photoshop:Headline>"}},
        {"comments and CDATA", "<!-- exif:GPSLatitude in a comment --><rdf:Description><dc:title><![CDATA[<not a tag>]]></dc:title><exif:GPSLatitude><![CDATA[48N]]></exif:GPSLatitude></rdf:Description>",
         {"48N"}, {"<![CDATA[<not a tag>]]>"}},
    };
    for (const Case& c : cases) {
        const std::string text = packet(c.body);
        // Checked before the strip, so a case whose location is not recognised fails here and
        // cannot pass by accident.
        const auto summary = XmpPacket::read(text);
        ASSERT_TRUE(summary) << c.name;
        EXPECT_TRUE(summary->carriesLocation) << c.name;
        const auto stripped = XmpPacket::withoutLocation(text);
        ASSERT_TRUE(stripped) << c.name;
        // A packet can sit where its length is fixed, so bytes taken out have to come back as
        // padding.
        EXPECT_EQ(stripped->size(), text.size()) << c.name << ": padded to its length";
        EXPECT_NE(stripped->find("<?xpacket end=\"w\"?>"), std::string::npos) << c.name;
        // For the comments case only the value 48N is listed, because the name GPSLatitude also
        // stands in the comment and the test makes no demand on that.
        for (const auto& word : c.gone) EXPECT_EQ(stripped->find(word), std::string::npos) << c.name << ": " << word;
        for (const auto& word : c.kept) EXPECT_NE(stripped->find(word), std::string::npos) << c.name << ": " << word;
        const auto again = XmpPacket::read(*stripped);
        ASSERT_TRUE(again) << c.name;
        // The comment that mentions GPSLatitude must not count as location here, whether or not it
        // was kept.
        EXPECT_FALSE(again->carriesLocation) << c.name;
    }
}

TEST(XmpPacketTest, ExtendedXmpPointerIsReadReplacedAndRemoved) {
    using Change = XmpPacket::ExtendedGuidChange;
    const std::string newGuid(32, 'F');
    // The pointer can be written as an attribute or as an element, and both forms go through the
    // same three steps.
    for (const std::string& body :
         {"<rdf:Description xmpNote:HasExtendedXMP='" + std::string(kGuid) + "' exif:GPSLatitude='1N'/>",
          "<rdf:Description><xmpNote:HasExtendedXMP>" + std::string(kGuid) + "</xmpNote:HasExtendedXMP></rdf:Description>"}) {
        const std::string text = packet(body);
        EXPECT_EQ(XmpPacket::read(text)->extendedGuid, kGuid);
        const auto replaced = XmpPacket::withoutLocation(text, Change{Change::Action::replace, newGuid});
        ASSERT_TRUE(replaced);
        EXPECT_EQ(XmpPacket::read(*replaced)->extendedGuid, newGuid);
        // The first body also loses its GPSLatitude attribute, so here the equal size shows that
        // padding and replacement work together.
        EXPECT_EQ(replaced->size(), text.size());
        const auto removed = XmpPacket::withoutLocation(text, Change{Change::Action::remove, {}});
        ASSERT_TRUE(removed);
        EXPECT_FALSE(XmpPacket::read(*removed)->extendedGuid);
        EXPECT_EQ(removed->find("HasExtendedXMP"), std::string::npos);
    }
    // A longer GUID would not fit: the packet cannot be kept at its size.
    EXPECT_FALSE(XmpPacket::withoutLocation(packet("<rdf:Description xmpNote:HasExtendedXMP='AB'/>"),
                                            Change{Change::Action::replace, newGuid}));
}

TEST(XmpPacketTest, WhatIsNotWellFormedIsNotParsed) {
    for (const std::string& text : {
             packet("<rdf:Description>"),                                          // unclosed
             packet("<rdf:Description></rdf:Other>"),                              // mismatched
             packet("<rdf:Description a='1/>"),                                    // unterminated value
             packet("<rdf:Description a=1/>"),                                     // unquoted value
             "<!DOCTYPE x [<!ENTITY e 'GPS'>]>" + packet(""),                      // declarations
             "stray text " + packet(""),                                            // text outside the root
             std::string("<\0x\0m\0p\0", 8),                                        // UTF-16
         }) {
        // Read and strip must agree. If the strip accepted a text that read cannot parse, location
        // could stay in it unnoticed.
        EXPECT_FALSE(XmpPacket::read(text)) << text;
        EXPECT_FALSE(XmpPacket::withoutLocation(text)) << text;
    }
    // Zero bytes after the end marker are padding and not stray text, so they do not spoil the
    // packet.
    EXPECT_TRUE(XmpPacket::read(packet("") + std::string(100, '\0'))) << "NUL padding after the packet";
    EXPECT_TRUE(XmpPacket::read(""));
}

// One IPTC dataset: the marker 0x1C, record, number, a 2-byte length with the high byte first,
// then the value. Values must stay below 32768 bytes, because the length's top bit marks the
// extended form. The keywords below get the length bytes 00 07.
std::string dataset(int record, int number, const std::string& value) {
    std::string out{'\x1C', static_cast<char>(record), static_cast<char>(number)};
    out.push_back(static_cast<char>(value.size() >> 8));
    out.push_back(static_cast<char>(value.size() & 0xFF));
    return out + value;
}

TEST(IptcDatasetsTest, PlaceNamesAreDroppedAndTheRestKept) {
    const std::string keywords = dataset(2, 25, "holiday");
    const std::string city = dataset(2, 90, "Paris");
    // An extended dataset: the length's high bit says how many bytes hold it.
    const std::string longCaption = std::string("\x1C\x02\x78\x80\x04\x00\x01\x00\x00", 9) + std::string(65536, 'c');
    // Dataset 1:90 shares its number with the city but not its record, so it has to survive. The
    // three zero bytes are padding after the last dataset.
    const std::string all = dataset(1, 90, "\x1B%G") + keywords + city + longCaption + std::string(3, '\0');
    EXPECT_EQ(IptcDatasets::carriesLocation(asBytes(all)), true);
    const auto stripped = IptcDatasets::withoutLocation(asBytes(all));
    ASSERT_TRUE(stripped);
    // The kept datasets stay byte for byte and in order, the long caption keeps its extended
    // length, and the padding is not carried over.
    EXPECT_TRUE(textOf(*stripped) == dataset(1, 90, "\x1B%G") + keywords + longCaption);
    EXPECT_EQ(IptcDatasets::carriesLocation(*stripped), false);

    // In turn: a byte that starts no dataset, a value one byte short, an extended length that
    // claims 5 length bytes where none follow, and a marker after padding has begun.
    for (const std::string& bad : {keywords + "x", keywords.substr(0, keywords.size() - 1),
                                   std::string("\x1C\x02\x19\x80\x05", 5), keywords + std::string("\0\x1C", 2)}) {
        EXPECT_FALSE(IptcDatasets::carriesLocation(asBytes(bad)));
        EXPECT_FALSE(IptcDatasets::withoutLocation(asBytes(bad)));
    }
}

}  // namespace
}  // namespace kestrum
