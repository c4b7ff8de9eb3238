// Orientation, location removal and the metadata a converted photo keeps, checked
// with exiftool, vips and heif-info.
#include <gtest/gtest.h>

#include "conversion/image_converter.h"
#include "conversion/metadata/byte_reader.h"
#include "conversion/metadata/md5_digest.h"
#include "support/coded_image_data.h"
#include "support/heif_layout.h"
#include "support/image_fixtures.h"
#include "support/jpeg_splice.h"
#include "support/location_fixtures.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace kestrum {
namespace {

using testing::exifDump;
using testing::exifValue;
using testing::exiftoolWrite;
using testing::headerField;
using testing::itemFor;
using testing::pixelAt;
using testing::readFile;
using testing::TempDir;
using vips::VImage;

// Exif stores latitude and longitude without a sign, so the hemisphere needs its own Ref tags. The
// re-encode test reads the latitude back as 48.8566 when location removal is off.
const std::vector<std::string> kExifGps{"-GPSLatitude=48.8566", "-GPSLatitudeRef=N", "-GPSLongitude=2.3522",
                                        "-GPSLongitudeRef=E"};
// In XMP the hemisphere letter is part of the value. Keeping this list apart from the Exif one
// lets a test put location in XMP alone, as LocationOnlyInXmpCounts does.
const std::vector<std::string> kXmpGps{"-XMP-exif:GPSLatitude=48.8566N", "-XMP-exif:GPSLongitude=2.3522E"};

// Default options: the tests expect them to ask for no new format or size, so with removeLocation
// set the strip is the only work left. A photo without location then gives no result at all.
ImageOptions onlyLocation() { return ImageOptions{}; }
// Tests that compare exact dimensions, such as 80 by 60 after turning, rely on the default level,
// original. Others pass low or custom when the size is not what they check.
ImageOptions as(ImageFormat format, QualityLevel level = QualityLevel::original) {
    return ImageOptions{format, level, 2048, 0.85};
}

// Matches the text GPS anywhere in the dump, so it sees both Exif and XMP coordinates by their tag
// names. Place names such as City escape it; tests that need those use testing::locationLines.
bool mentionsLocation(const std::filesystem::path& file) {
    return exifDump(file).find("GPS") != std::string::npos;
}

// The bytes of a JPEG from its first start-of-scan marker on: the coded pixels.
std::string jpegScan(const std::filesystem::path& file) {
    // Two files without the marker would both give an empty string and compare equal, so use this
    // only on files known to be JPEGs with a scan.
    const std::string bytes = readFile(file);
    const auto sos = bytes.find("\xFF\xDA");
    return sos == std::string::npos ? std::string() : bytes.substr(sos);
}

// Sources lie directly in the temporary directory and converted files go to its "work" folder. A
// test can therefore look at base() alone to see whether the converter left anything behind.
class ImageLocationTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::startImageLibraries();
        std::filesystem::create_directories(base());
    }
    std::filesystem::path base() const { return dir_ / "work"; }
    std::filesystem::path fixture(const std::string& name) const { return dir_ / name; }

    // Runs every conversion of this class and checks on the way that the source bytes did not
    // change. An empty result means there was nothing to convert and the original can be uploaded.
    // With no name given, the result is named after the file, as "card.jpg" shows.
    std::optional<UploadItem> convert(const std::filesystem::path& file, const ImageOptions& options,
                                      bool removeLocation, std::string name = {}) {
        const std::string before = readFile(file);
        auto result = ImageConverter::convertSync(itemFor(file, std::move(name)), options, removeLocation, base());
        // EXPECT and not ASSERT: a fatal gtest assertion returns without a value, which does not
        // compile in a function that returns one.
        EXPECT_EQ(readFile(file), before) << "input changed";
        return result;
    }

    TempDir dir_;
};

TEST_F(ImageLocationTest, EveryExifOrientationComesOutUpright) {
    const VImage upright = testing::markerImage(80, 60);
    // Entry i holds the pixels as they are stored under orientation i + 1, that is, the upright
    // picture with the inverse of the turn the tag asks for. Orientation 6 asks for 90 degrees
    // clockwise, so entry 5 is rot270: 60 by 80 as stored, 80 by 60 again once turned.
    const VImage stored[8] = {
        upright,
        upright.fliphor(),
        upright.rot180(),
        upright.flipver(),
        upright.rot90().fliphor(),
        upright.rot270(),
        upright.rot270().fliphor(),
        upright.rot90(),
    };
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const auto file = fixture("o" + std::to_string(orientation) + ".jpg");
        testing::save(stored[orientation - 1], file, "[Q=95]");
        // The "#" makes exiftool take the raw number instead of the readable text it otherwise
        // expects for this tag.
        exiftoolWrite(file, {"-Orientation#=" + std::to_string(orientation)});
        for (ImageFormat target : {ImageFormat::png, ImageFormat::jpeg}) {
            const auto result = convert(file, as(target), false);
            ASSERT_TRUE(result);
            const std::string what = "orientation " + std::to_string(orientation) + " to " +
                                     std::string(ImageConverter::displayName(target));
            EXPECT_EQ(headerField(result->fileURL, "width"), "80") << what;
            EXPECT_EQ(headerField(result->fileURL, "height"), "60") << what;
            // The tag has to go back to 1 once the pixels are turned; with the old value left in
            // place a viewer would turn the picture a second time.
            EXPECT_EQ(exifValue(result->fileURL, "IFD0:Orientation"), "1") << what;
            // The samples sit four pixels in from the edges (75 is 79 - 4). Together with the
            // loose colour limits this keeps JPEG loss near the borders from failing the test,
            // while a mirrored or turned picture still puts the wrong colour there.
            const auto topLeft = pixelAt(result->fileURL, 4, 4);
            const auto topRight = pixelAt(result->fileURL, 75, 4);
            const auto bottom = pixelAt(result->fileURL, 40, 55);
            // Must be fatal, because the next lines index the bands and would read past the end of
            // a shorter pixel.
            ASSERT_EQ(topLeft.size(), 3u) << what;
            EXPECT_TRUE(topLeft[0] > 200 && topLeft[1] < 60) << what << ": top left is not red";
            EXPECT_TRUE(topRight[1] > 200 && topRight[0] < 60) << what << ": top right is not green";
            EXPECT_NEAR(bottom[0], 128, 10) << what;
        }
    }
}

// Camera data and an orientation other than 1 are no reason to write a new file: without location
// the result is empty, and no converted folder may be left behind either.
TEST_F(ImageLocationTest, JpegWithoutLocationIsKept) {
    testing::save(testing::gradientImage(64, 48), fixture("plain.jpg"));
    exiftoolWrite(fixture("plain.jpg"), {"-Make=Kestrum", "-Orientation#=6"});
    EXPECT_FALSE(convert(fixture("plain.jpg"), onlyLocation(), true));
    EXPECT_TRUE(testing::convertedFolders(base()).empty());
}

TEST_F(ImageLocationTest, StripRemovesExifAndXmpLocationWithoutReencoding) {
    testing::save(testing::gradientImage(64, 48), fixture("trip.jpg"), "[Q=90]");
    exiftoolWrite(fixture("trip.jpg"), kExifGps);
    exiftoolWrite(fixture("trip.jpg"), kXmpGps);
    exiftoolWrite(fixture("trip.jpg"), {"-Make=Kestrum", "-Orientation#=6", "-XMP-dc:Title=Paris"});
    ASSERT_TRUE(mentionsLocation(fixture("trip.jpg")));

    // The given name differs from the name on disk, which shows that a stripped file keeps the
    // caller's spelling, space and upper-case extension included.
    const auto result = convert(fixture("trip.jpg"), onlyLocation(), true, "Trip Photo.JPG");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->name, "Trip Photo.JPG");
    EXPECT_EQ(result->fileURL.filename(), "Trip Photo.JPG");
    EXPECT_FALSE(mentionsLocation(result->fileURL)) << exifDump(result->fileURL);
    // Equal bytes from the scan on prove that the coded pixels were copied. Comparing decoded
    // pixels would not tell this apart from a very good re-encode.
    EXPECT_EQ(jpegScan(result->fileURL), jpegScan(fixture("trip.jpg")));
    // Everything else stays, orientation included: the pixels were not turned.
    EXPECT_EQ(exifValue(result->fileURL, "Make"), "Kestrum");
    EXPECT_EQ(exifValue(result->fileURL, "Orientation"), "6");
    EXPECT_EQ(exifValue(result->fileURL, "XMP-dc:Title"), "Paris");
}

TEST_F(ImageLocationTest, ReadOnlyOriginalIsStillStrippedLosslessly) {
    testing::save(testing::gradientImage(64, 48), fixture("card.jpg"), "[Q=90]");
    exiftoolWrite(fixture("card.jpg"), kExifGps);
    // Only reading is allowed from here on, so a strip that opened the source for writing would
    // fail. The scan comparison below also rules out that the converter got round this by
    // re-encoding.
    std::filesystem::permissions(fixture("card.jpg"), std::filesystem::perms::owner_read);
    const auto result = convert(fixture("card.jpg"), onlyLocation(), true);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->name, "card.jpg");
    EXPECT_FALSE(mentionsLocation(result->fileURL));
    EXPECT_EQ(jpegScan(result->fileURL), jpegScan(fixture("card.jpg")));
}

TEST_F(ImageLocationTest, LocationOnlyInXmpCounts) {
    testing::save(testing::gradientImage(64, 48), fixture("xmp.jpg"));
    exiftoolWrite(fixture("xmp.jpg"), kXmpGps);
    // Makes sure that the fixture has no Exif coordinates; otherwise the Exif check could find the
    // location and the test would say nothing about XMP.
    ASSERT_EQ(exifValue(fixture("xmp.jpg"), "EXIF:GPSLatitude"), "");
    const auto result = convert(fixture("xmp.jpg"), onlyLocation(), true);
    ASSERT_TRUE(result);
    EXPECT_FALSE(mentionsLocation(result->fileURL)) << exifDump(result->fileURL);
    EXPECT_EQ(jpegScan(result->fileURL), jpegScan(fixture("xmp.jpg")));
}

TEST_F(ImageLocationTest, StripWorksForPngTiffAndWebP) {
    for (const std::string name : {"map.png", "map.tiff", "map.webp"}) {
        const auto file = fixture(name);
        testing::save(testing::gradientImage(64, 48), file);
        exiftoolWrite(file, kExifGps);
        exiftoolWrite(file, kXmpGps);
        exiftoolWrite(file, {"-XMP-dc:Title=Paris"});
        ASSERT_TRUE(mentionsLocation(file)) << name;
        const auto result = convert(file, onlyLocation(), true);
        ASSERT_TRUE(result) << name;
        EXPECT_EQ(result->name, name);
        EXPECT_FALSE(mentionsLocation(result->fileURL)) << name << "\n" << exifDump(result->fileURL);
        // Stripped, not re-encoded: a re-encode keeps no XMP.
        EXPECT_EQ(exifValue(result->fileURL, "XMP-dc:Title"), "Paris") << name;
        // Compares decoded pixels because jpegScan only suits JPEGs. The two points lie near
        // opposite corners of the 64 by 48 gradient, and source and result must agree exactly,
        // with no tolerance.
        EXPECT_EQ(pixelAt(result->fileURL, 10, 10), pixelAt(file, 10, 10)) << name;
        EXPECT_EQ(pixelAt(result->fileURL, 50, 40), pixelAt(file, 50, 40)) << name;
    }
}

// Location where exiv2 and the decoder do not look, or under names other than GPS:
// none of it may survive, whatever the target, and with only location removal the
// coded image stays as it was.
TEST_F(ImageLocationTest, HostileLocationLeavesEveryTarget) {
    // Each source starts with the same camera tags, and the case's own tags come in a second
    // exiftool run. Make is among what has to survive, so the loop below can tell a careful strip
    // from one that throws all metadata away.
    const auto camera = [&](const std::string& name, const std::vector<std::string>& tags = {}) {
        const auto file = fixture(name);
        testing::save(testing::gradientImage(96, 64), file, "[Q=90]");
        exiftoolWrite(file, testing::kCameraTags);
        if (!tags.empty()) exiftoolWrite(file, tags);
        return file;
    };
    const auto spliced = [&](const std::string& name, const std::string& bytes) {
        testing::writeFile(fixture(name), bytes);
        return fixture(name);
    };

    // GPS only in extended XMP: the main packet names it, its segments carry it.
    const std::string extended =
        testing::xmpPacket("exif:GPSLatitude=\"48,51.396N\" exif:GPSLongitude=\"2,21.132E\" photoshop:City=\"Paris\"",
                           "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">" + std::string(70000, 'x') +
                               "</rdf:li></rdf:Alt></dc:description>");
    // The digest ties the parts together: the main packet names it in HasExtendedXMP and each
    // extended segment carries it. It has to be taken from the finished packet, since any later
    // change to the text would break the match.
    const std::string guid = md5Hex(asBytes(extended));
    std::string segments = testing::jpegSegment(
        0xE1, testing::xmpPayload(testing::xmpPacket("xmpNote:HasExtendedXMP=\"" + guid + "\"")));
    // The description alone is 70000 bytes, more than a JPEG segment can hold with its 16-bit
    // length (at most 65535), so the packet has to be spread over several APP1 segments. They
    // follow the main packet in order.
    for (const auto& payload : testing::extendedXmpPayloads(guid, extended, 65000)) {
        segments += testing::jpegSegment(0xE1, payload);
    }
    const auto extendedXmp = spliced("extended.jpg", testing::withSegmentsAfterApps(readFile(camera("e.jpg")), segments));

    // GPS only in a second Exif segment.
    std::string gpsExif;
    for (const auto& segment : testing::jpegSegments(readFile(camera("g.jpg", testing::kExifGpsTags)))) {
        // XMP uses the same APP1 marker, so the payload's first bytes have to decide. rfind with
        // position 0 matches only at the start. The payload is kept whole, header included, ready
        // to be wrapped in a new segment.
        if (segment.marker == 0xE1 && segment.payload.rfind("Exif", 0) == 0) gpsExif = segment.payload;
    }
    // Without this check an empty payload would be spliced in, and the case would no longer
    // contain a second Exif block.
    ASSERT_FALSE(gpsExif.empty());
    const auto secondExif =
        spliced("second-exif.jpg", testing::withSegmentsAfterApps(readFile(camera("s.jpg")),
                                                                  testing::jpegSegment(0xE1, gpsExif)));

    // Place names without coordinates, in XMP and in IPTC.
    const auto places = camera("places.jpg", {"-XMP-photoshop:City=Paris", "-XMP-iptcExt:LocationShownSublocation=Louvre",
                                              "-IPTC:City=Paris", "-IPTC:Sub-location=Louvre", "-IPTC:Keywords=holiday"});
    // Phone photos: Exif GPS and XMP location in HEIF items.
    const auto heic = camera("phone.heic", testing::kExifGpsTags);
    exiftoolWrite(heic, testing::kXmpLocationTags);
    const auto avif = camera("phone.avif", testing::kExifGpsTags);
    exiftoolWrite(avif, testing::kXmpLocationTags);

    struct Case {
        std::filesystem::path file;
        std::string name;
    };
    // The names mix upper and lower case and both JPEG extensions, because location removal alone
    // must hand each one back unchanged.
    const std::vector<Case> cases{{extendedXmp, "IMG_0001.JPG"}, {secondExif, "IMG_0002.jpg"},
                                  {places, "IMG_0003.jpeg"},     {heic, "IMG_0004.HEIC"},
                                  {avif, "IMG_0005.avif"}};
    for (const Case& c : cases) {
        const std::string before = testing::exiftoolReport(c.file);
        // Guards against a test that passes for nothing: if exiftool reports no location in the
        // source, an empty report after conversion proves nothing.
        ASSERT_NE(testing::locationLines(before), "") << c.name << ": the fixture shows no location\n" << before;
        // Five sources by seven targets make 35 conversions. The original format stands for
        // location removal alone and gets the default options; the other six re-encode at the
        // custom level.
        for (const auto& format : {ImageFormat::original, ImageFormat::jpeg, ImageFormat::heic, ImageFormat::avif,
                                   ImageFormat::webp, ImageFormat::png, ImageFormat::tiff}) {
            const std::string what = c.name + " to " + std::string(ImageConverter::displayName(format));
            const ImageOptions options = format == ImageFormat::original ? onlyLocation() : as(format, QualityLevel::custom);
            const auto result = convert(c.file, options, true, c.name);
            // Here an empty result is a failure, since it would mean uploading the source with its
            // location.
            ASSERT_TRUE(result) << what << ": kept with its location";
            const std::string after = testing::exiftoolReport(result->fileURL);
            EXPECT_EQ(testing::locationLines(after), "") << what << "\n" << after;
            const std::string bytes = readFile(result->fileURL);
            // The report covers only what exiftool can interpret. The raw search also finds text
            // left behind in bytes that no tag refers to any more. "48,51" is the start of the XMP
            // spelling 48,51.396N.
            for (const char* text : {"Paris", "Louvre", "48,51", "GPSLatitude"}) {
                EXPECT_EQ(bytes.find(text), std::string::npos) << what << ": " << text << " in the written bytes";
            }
            // WebP output carries no metadata, so the camera's make cannot be expected there;
            // WebPCarriesNoMetadata checks that.
            if (format != ImageFormat::webp) {
                EXPECT_TRUE(testing::reports(after, "Make", "Kestrum")) << what << "\n" << after;
            }
            if (format == ImageFormat::original) {
                // Only location removal: the same file with its coded image untouched.
                EXPECT_EQ(result->name, c.name) << what;
                const std::string coded = testing::codedImageData(c.file);
                // Checked before the comparison, because two empty strings would count as an
                // untouched image.
                EXPECT_FALSE(coded.empty()) << what;
                // EXPECT_TRUE on the comparison keeps a failure from printing the whole binary
                // image, as EXPECT_EQ would.
                EXPECT_TRUE(testing::codedImageData(result->fileURL) == coded) << what << ": re-encoded";
            }
        }
    }
}

// A HEIF layout the strip cannot rewrite safely (a movie box, and an item it must
// move) is re-encoded at full size instead, without location.
TEST_F(ImageLocationTest, HeifLayoutThatCannotBeRewrittenFallsBackToFullSizeReencode) {
    testing::save(testing::gradientImage(96, 64), fixture("tagged.heic"), "[Q=90]");
    exiftoolWrite(fixture("tagged.heic"), kExifGps);
    testing::HeifLayout::Options options;
    options.trailingBox = "moov";
    options.extraExif = "not an Exif item at all";
    testing::writeFile(fixture("phone.heic"), testing::HeifLayout::relayout(readFile(fixture("tagged.heic")), options));
    ASSERT_TRUE(mentionsLocation(fixture("phone.heic")));
    const auto result = convert(fixture("phone.heic"), onlyLocation(), true, "IMG_0042.HEIC");
    ASSERT_TRUE(result);
    // The extension tells which path was taken: a strip returns the given name as it is, while a
    // re-encode writes its own extension, so .HEIC becomes .heic.
    EXPECT_EQ(result->name, "IMG_0042.heic");
    EXPECT_NE(testing::heifInfo(result->fileURL).find("image: 96x64"), std::string::npos);
    EXPECT_FALSE(mentionsLocation(result->fileURL)) << exifDump(result->fileURL);
    EXPECT_EQ(exifValue(result->fileURL, "Orientation"), "1");
    // The movie box sits outside the coded picture, so a file written afresh from the pixels has
    // no trace of it.
    EXPECT_EQ(readFile(result->fileURL).find("moov"), std::string::npos);
}

// A block that cannot be parsed may hold anything: bytes after the image are
// removed, and such a file is never uploaded as it is.
TEST_F(ImageLocationTest, BytesAfterTheImageAreRemovedNotKept) {
    testing::save(testing::gradientImage(64, 48), fixture("plain.jpg"), "[Q=90]");
    const std::string trailer = "motion photo 48.8566N 2.3522E Paris";
    testing::writeFile(fixture("trailer.jpg"), readFile(fixture("plain.jpg")) + trailer);
    const auto result = convert(fixture("trailer.jpg"), onlyLocation(), true);
    ASSERT_TRUE(result);
    // Equality with the whole plain file says more than a missing trailer: the strip must cut
    // exactly the added bytes and leave all the others alone.
    EXPECT_EQ(readFile(result->fileURL), readFile(fixture("plain.jpg")));
}

TEST_F(ImageLocationTest, ReencodeKeepsCameraDataAndDropsWhatNoLongerHolds) {
    testing::save(testing::gradientImage(400, 300), fixture("cam.jpg"), "[Q=95]");
    exiftoolWrite(fixture("cam.jpg"), kExifGps);
    exiftoolWrite(fixture("cam.jpg"), kXmpGps);
    exiftoolWrite(fixture("cam.jpg"), {"-Make=Kestrum", "-Model=K1", "-DateTimeOriginal=2024:05:06 07:08:09",
                                       "-ExifImageWidth=400", "-ExifImageHeight=300", "-Orientation#=8",
                                       "-IPTC:Keywords=holiday", "-IPTC:City=Paris"});
    for (ImageFormat format : {ImageFormat::jpeg, ImageFormat::png, ImageFormat::tiff, ImageFormat::heic,
                               ImageFormat::avif}) {
        const std::string what(ImageConverter::displayName(format));
        for (bool removeLocation : {true, false}) {
            const auto result = convert(fixture("cam.jpg"), as(format, QualityLevel::custom), removeLocation);
            ASSERT_TRUE(result) << what;
            const std::string dump = exifDump(result->fileURL);
            EXPECT_EQ(exifValue(result->fileURL, "Make"), "Kestrum") << what;
            EXPECT_EQ(exifValue(result->fileURL, "Model"), "K1") << what;
            EXPECT_EQ(exifValue(result->fileURL, "DateTimeOriginal"), "2024:05:06 07:08:09") << what;
            EXPECT_EQ(exifValue(result->fileURL, "IFD0:Orientation"), "1") << what;
            // These tags describe the stored pixels. Orientation 8 turns 400 by 300 into 300 by
            // 400, so a copied width of 400 would be wrong.
            EXPECT_EQ(exifValue(result->fileURL, "ExifIFD:ExifImageWidth"), "") << what;
            // XMP is dropped as a whole on a re-encode, even with removeLocation off. In that case
            // the coordinates survive through Exif, which the else branch below checks.
            EXPECT_EQ(dump.find("[XMP"), std::string::npos) << what << "\n" << dump;
            if (removeLocation) {
                EXPECT_EQ(dump.find("GPS"), std::string::npos) << what << "\n" << dump;
            } else {
                EXPECT_EQ(exifValue(result->fileURL, "GPS:GPSLatitude"), "48.8566") << what;
            }
            if (format == ImageFormat::jpeg || format == ImageFormat::tiff) {
                EXPECT_EQ(exifValue(result->fileURL, "IPTC:Keywords"), "holiday") << what;
                // City is a place and goes with the location, while Keywords stays in both runs.
                // IPTC is checked for JPEG and TIFF only.
                EXPECT_EQ(exifValue(result->fileURL, "IPTC:City"), removeLocation ? "" : "Paris") << what;
            }
        }
    }
}

TEST_F(ImageLocationTest, PngKeepsExifInItsStandardChunk) {
    testing::save(testing::gradientImage(64, 48), fixture("cam.jpg"));
    exiftoolWrite(fixture("cam.jpg"), {"-Make=Kestrum", "-Orientation#=6"});
    const auto result = convert(fixture("cam.jpg"), as(ImageFormat::png), false);
    ASSERT_TRUE(result);
    const std::string report = testing::runTool({"exiftool", "-v1", result->fileURL.string()}).output;
    EXPECT_NE(report.find("PNG eXIf"), std::string::npos) << report;
    // This is the keyword of the older convention, which stores Exif as text in a PNG. Having both
    // forms would give readers two copies of the same tags.
    EXPECT_EQ(readFile(result->fileURL).find("Raw profile type exif"), std::string::npos);
    EXPECT_EQ(exifValue(result->fileURL, "Make"), "Kestrum");
    const std::string warnings = testing::runTool({"exiftool", "-validate", "-warning", "-a", result->fileURL.string()}).output;
    EXPECT_EQ(warnings.find("CRC"), std::string::npos) << warnings;
    // libpng's reader finds it too.
    EXPECT_EQ(headerField(result->fileURL, "exif-ifd0-Make").rfind("Kestrum", 0), 0u);
    // Orientation 6 turns the 64 by 48 source, which makes the result 48 wide.
    EXPECT_EQ(headerField(result->fileURL, "width"), "48");
}

TEST_F(ImageLocationTest, WebPCarriesNoMetadata) {
    testing::save(testing::gradientImage(64, 48), fixture("IMG_0001.jpg"));
    exiftoolWrite(fixture("IMG_0001.jpg"), kExifGps);
    exiftoolWrite(fixture("IMG_0001.jpg"), {"-Make=Kestrum", "-Orientation#=6", "-XMP-dc:Title=x"});
    // The name says HEIC although the file is a JPEG: the result takes the stem of the given name
    // and the extension of the target. Location removal is off, so the missing GPS below comes
    // from the format choice alone.
    const auto result = convert(fixture("IMG_0001.jpg"), as(ImageFormat::webp), false, "IMG_0001.HEIC");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->name, "IMG_0001.webp");
    EXPECT_EQ(readFile(result->fileURL).substr(0, 4), "RIFF");
    // A RIFF file starts with its tag and a four-byte length, so the form type is at offset 8.
    EXPECT_EQ(readFile(result->fileURL).substr(8, 4), "WEBP");
    const std::string dump = exifDump(result->fileURL);
    EXPECT_EQ(dump.find("[IFD0]"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("[XMP"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("GPS"), std::string::npos) << dump;
    EXPECT_EQ(headerField(result->fileURL, "width"), "48");  // turned upright
}

TEST_F(ImageLocationTest, ColourProfileIsKept) {
    const VImage tagged = testing::gradientImage(64, 48).icc_transform("srgb");
    testing::save(tagged, fixture("profiled.jpg"));
    const std::string description = exifValue(fixture("profiled.jpg"), "ICC_Profile:ProfileDescription");
    // An empty description would match a result that lost its profile.
    ASSERT_FALSE(description.empty());
    for (ImageFormat format : {ImageFormat::jpeg, ImageFormat::png, ImageFormat::tiff, ImageFormat::heic,
                               ImageFormat::avif}) {
        const auto result = convert(fixture("profiled.jpg"), as(format, QualityLevel::low), false);
        ASSERT_TRUE(result);
        EXPECT_EQ(exifValue(result->fileURL, "ICC_Profile:ProfileDescription"), description)
            << ImageConverter::displayName(format);
    }
}

TEST_F(ImageLocationTest, WrittenFilesHaveNoDuplicateTags) {
    // This libvips writes a PNG's Exif with a main directory that points back at
    // itself; exiv2 then reads every tag twice.
    testing::save(testing::gradientImage(64, 48), fixture("camera.jpg"));
    testing::save(VImage::new_from_file(fixture("camera.jpg").c_str()), fixture("exif.png"));
    // No tag was set with exiftool here, so this confirms that the library itself put Exif into
    // the PNG that the conversions start from.
    ASSERT_NE(exifValue(fixture("exif.png"), "ExifVersion"), "");
    std::vector<std::optional<UploadItem>> results;
    for (ImageFormat format : {ImageFormat::tiff, ImageFormat::jpeg, ImageFormat::png}) {
        results.push_back(convert(fixture("exif.png"), as(format), false));
    }
    for (const auto& result : results) {
        ASSERT_TRUE(result);
        const std::string warnings = testing::runTool({"exiftool", "-validate", "-warning", "-a", result->fileURL.string()}).output;
        EXPECT_EQ(warnings.find("Duplicate"), std::string::npos) << result->name << "\n" << warnings;
        EXPECT_EQ(warnings.find("out of order"), std::string::npos) << result->name << "\n" << warnings;
    }
}

TEST_F(ImageLocationTest, CmykSourceLeavesNoCmykProfileOnRgbPixels) {
    testing::gradientImage(64, 48).icc_export(VImage::option()->set("output_profile", "cmyk")).write_to_file(
        fixture("print.jpg").c_str());
    ASSERT_EQ(headerField(fixture("print.jpg"), "interpretation").find("CMYK") != std::string::npos, true);
    for (ImageFormat format : {ImageFormat::jpeg, ImageFormat::png, ImageFormat::tiff, ImageFormat::heic, ImageFormat::webp}) {
        const auto result = convert(fixture("print.jpg"), as(format, QualityLevel::low), false);
        ASSERT_TRUE(result);
        const std::string space = exifValue(result->fileURL, "ICC_Profile:ColorSpaceData");
        // No profile at all is fine for RGB pixels; a CMYK profile carried over from the source
        // would make viewers misread them. The band count below checks the pixels themselves,
        // where a fourth band would mean unconverted CMYK.
        EXPECT_TRUE(space.empty() || space == "RGB") << ImageConverter::displayName(format) << ": " << space;
        EXPECT_EQ(headerField(result->fileURL, "bands"), "3") << ImageConverter::displayName(format);
    }
}

}  // namespace
}  // namespace kestrum
