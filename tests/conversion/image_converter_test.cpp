/*
 * Runs real conversions on small generated pictures and judges the written files by their headers,
 * pixels and metadata. Each test puts its inputs in a temporary folder and has the results written
 * below base(). Most go through the fixture's convert(), which checks on every call what must hold
 * whatever the options are, while the tests for cancelling, failed writes and futures call
 * ImageConverter directly. An empty result means there was nothing to convert; failures arrive as
 * exceptions and must leave no output folder behind.
 */
#include "conversion/image_converter.h"

#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "conversion/webp_encoder.h"
#include "support/image_fixtures.h"
#include "support/temp_dir.h"

namespace kestrum {
namespace {

using testing::convertedFolders;
using testing::exifDump;
using testing::exifValue;
using testing::exiftoolWrite;
using testing::headerField;
using testing::itemFor;
using testing::pixelAt;
using testing::readFile;
using testing::TempDir;
using vips::VImage;

// maxSide and quality are varied only together with QualityLevel::custom. A named level has its
// own limit: high gives 4096 pixels further down although 2048 is passed here.
ImageOptions options(ImageFormat format, QualityLevel level, std::int64_t maxSide = 2048, double quality = 0.85) {
    return ImageOptions{format, level, maxSide, quality};
}

// Reads the written file's header, so it reports what was really saved and not what the converter
// says.
std::string sizeOf(const std::filesystem::path& file) {
    return headerField(file, "width") + "x" + headerField(file, "height");
}

class ImageConverterTest : public ::testing::Test {
protected:
    // Runs before each test, so starting the libraries again in the same process has to be
    // harmless.
    void SetUp() override { testing::startImageLibraries(); }

    // Results get a folder of their own, so counting its entries never picks up the fixtures
    // beside it.
    std::filesystem::path base() const { return dir_ / "work"; }
    std::filesystem::path fixture(const std::string& name) const { return dir_ / name; }

    // Converts and checks the invariants of every call: the input is unchanged,
    // and a result is the only file of one new "converted-" folder.
    std::optional<UploadItem> convert(const UploadItem& item, const ImageOptions& imageOptions, bool removeLocation) {
        // Only regular files are read for the comparison. A missing file has no content, and
        // reading a pipe that nobody writes to would block the test.
        const bool regular = std::filesystem::is_regular_file(item.fileURL);
        const std::string before = regular ? readFile(item.fileURL) : "";
        std::filesystem::create_directories(base());
        // An exception passes straight through to the test, and the checks below are then skipped.
        auto result = ImageConverter::convertSync(item, imageOptions, removeLocation, base());
        if (regular) {
            EXPECT_EQ(readFile(item.fileURL), before) << "input changed";
        }
        if (result) {
            // The layout is base, then the new folder, then the file, hence two steps up.
            EXPECT_EQ(result->fileURL.parent_path().parent_path(), base());
            EXPECT_EQ(result->fileURL.filename().string(), result->name);
            EXPECT_EQ(result->size, static_cast<std::int64_t>(std::filesystem::file_size(result->fileURL)));
            EXPECT_FALSE(result->sourceURL);
            // The result is an item of its own, so it must not share the input's id.
            EXPECT_NE(result->id, item.id);
            // Counts the folder's entries. Exactly one means that no temporary file was left
            // beside the result.
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(result->fileURL.parent_path()),
                                    std::filesystem::directory_iterator()),
                      1);
        }
        return result;
    }

    // GoogleTest builds a new fixture object for each test, so the tests don't see each other's
    // files.
    TempDir dir_;
};

TEST_F(ImageConverterTest, NothingAskedOpensNothing) {
    // The file doesn't exist. Opening it would throw, as UnreadableInputs shows, so an empty
    // result proves that the options are checked first.
    const auto item = itemFor(fixture("missing.jpg"));
    EXPECT_FALSE(convert(item, options(ImageFormat::original, QualityLevel::original), false));
    EXPECT_TRUE(convertedFolders(base()).empty());
}

TEST_F(ImageConverterTest, GifKeptInItsFormatIsLeftAlone) {
    testing::save(testing::gradientImage(64, 48), fixture("anim.gif"));
    // Gives the GIF a location, so that the request to remove it below has something to act on.
    exiftoolWrite(fixture("anim.gif"), {"-XMP:GPSLatitude=10", "-XMP:GPSLongitude=20"});
    const auto item = itemFor(fixture("anim.gif"));
    EXPECT_FALSE(convert(item, options(ImageFormat::original, QualityLevel::low), false));
    // A GIF kept as GIF isn't rewritten even when location removal is asked for; the caller gets
    // an empty result.
    EXPECT_FALSE(convert(item, options(ImageFormat::original, QualityLevel::original), true));
    EXPECT_TRUE(convertedFolders(base()).empty());

    // Asking for another format does convert it, even at the original level.
    const auto jpeg = convert(item, options(ImageFormat::jpeg, QualityLevel::original), false);
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->name, "anim.jpg");
    EXPECT_EQ(headerField(jpeg->fileURL, "vips-loader"), "jpegload");
}

TEST_F(ImageConverterTest, SizeLimitsByLevelNeverEnlarge) {
    testing::save(testing::gradientImage(2100, 1400), fixture("big.png"));
    testing::save(testing::gradientImage(600, 400), fixture("mid.png"));
    testing::save(testing::gradientImage(300, 200), fixture("small.png"));
    struct Case {
        std::string file;
        ImageOptions imageOptions;
        std::string expected;
    };
    // The long side is brought down to the limit and the other side follows in proportion: 1400 *
    // 2048 / 2100 = 1365.3, written as 1365, and 400 * 200 / 600 = 133.3, written as 133. A custom
    // limit of 0 means no limit. Pictures already below the limit keep their size.
    const Case cases[] = {
        {"big.png", options(ImageFormat::jpeg, QualityLevel::medium), "2048x1365"},
        {"big.png", options(ImageFormat::jpeg, QualityLevel::high), "2100x1400"},
        {"mid.png", options(ImageFormat::jpeg, QualityLevel::custom, 200), "200x133"},
        {"mid.png", options(ImageFormat::jpeg, QualityLevel::custom, 0), "600x400"},
        {"mid.png", options(ImageFormat::original, QualityLevel::custom, 300), "300x200"},
        {"small.png", options(ImageFormat::webp, QualityLevel::low), "300x200"},
    };
    for (const auto& c : cases) {
        const auto result = convert(itemFor(fixture(c.file)), c.imageOptions, false);
        ASSERT_TRUE(result) << c.file;
        EXPECT_EQ(sizeOf(result->fileURL), c.expected) << c.file << " " << c.imageOptions.summary();
    }
}

TEST_F(ImageConverterTest, DecodeSideRules) {
    // The first argument is the picture's long side, the second the limit. The smaller one wins.
    EXPECT_EQ(ImageConverter::decodeSide(6000, 2048), 2048);
    EXPECT_EQ(ImageConverter::decodeSide(1500, 4096), 1500);
    EXPECT_EQ(ImageConverter::decodeSide(1500, std::nullopt), 1500);
    // A limit of 0 is raised to 1, so the decoder is never asked for an empty picture.
    EXPECT_EQ(ImageConverter::decodeSide(1500, 0), 1);
    // Unknown size: the preset's limit, never more than 16384.
    EXPECT_EQ(ImageConverter::decodeSide(0, 1024), 1024);
    // With no known size to hold it back, an absurd limit has to be capped.
    EXPECT_EQ(ImageConverter::decodeSide(0, 100000), 16384);
    EXPECT_EQ(ImageConverter::decodeSide(0, std::nullopt), 16384);
}

TEST_F(ImageConverterTest, OutputNamesAreOneSafeComponent) {
    struct Case {
        std::string name;
        ImageFormat target;
        std::string expected;
    };
    // The last extension is replaced, but the leading dot of ".jpg" doesn't start one, so the
    // whole name is kept and ".png" added. Each slash or line break becomes an underscore, and an
    // empty name becomes "Photo". ".." turns into an ordinary file name once ".heic" is appended.
    const Case cases[] = {
        {"", ImageFormat::jpeg, "Photo.jpg"},
        {".jpg", ImageFormat::png, ".jpg.png"},
        {"IMG_0001.HEIC", ImageFormat::webp, "IMG_0001.webp"},
        {"holiday.final.tif", ImageFormat::tiff, "holiday.final.tiff"},
        {"../../etc/evil.png", ImageFormat::jpeg, ".._.._etc_evil.jpg"},
        {"a\nb.png", ImageFormat::avif, "a_b.avif"},
        {"..", ImageFormat::heic, "...heic"},
    };
    for (const auto& c : cases) EXPECT_EQ(ImageConverter::outputName(c.name, c.target), c.expected) << c.name;
    // Common file systems allow 255 bytes for a name. The cut must come out of the stem, because
    // losing the extension would hide the type.
    const auto longName = ImageConverter::outputName(std::string(300, 'x') + ".png", ImageFormat::jpeg);
    EXPECT_LE(longName.size(), 255u);
    EXPECT_TRUE(longName.ends_with(".jpg"));
}

TEST_F(ImageConverterTest, HostileItemNameStaysInsideItsFolder) {
    testing::save(testing::gradientImage(40, 30), fixture("in.png"));
    // The second argument replaces the item's name, while the file on disk stays in.png.
    const auto result = convert(itemFor(fixture("in.png"), "../../escape.png"), options(ImageFormat::jpeg, QualityLevel::low), false);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->name, ".._.._escape.jpg");
    // One entry in base means that only the result's own folder was made there.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(base()), std::filesystem::directory_iterator()), 1);
}

TEST_F(ImageConverterTest, AlphaBecomesWhiteInJpegAndStaysElsewhere) {
    // Left half fully transparent, right half opaque blue.
    const auto blue = vips::VImage::black(80, 60, vips::VImage::option()->set("bands", 3)).new_from_image({0, 0, 255});
    // One band, 0 on the left and 255 from x = 40 onwards.
    const auto alpha = vips::VImage::black(80, 60).insert(vips::VImage::black(40, 60) + 255, 40, 0);
    // The arithmetic above yields floating point, so the bands are cast back to 8 bits. Marking
    // the picture as sRGB makes the fourth band count as alpha.
    const auto rgba = blue.bandjoin(alpha).cast(VIPS_FORMAT_UCHAR).copy(
        vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    testing::save(rgba, fixture("alpha.png"));
    const auto item = itemFor(fixture("alpha.png"));

    const auto jpeg = convert(item, options(ImageFormat::jpeg, QualityLevel::original), false);
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(headerField(jpeg->fileURL, "bands"), "3");
    // x = 10 lies in the transparent half. JPEG is lossy, so nearly white is enough.
    for (double value : pixelAt(jpeg->fileURL, 10, 30)) EXPECT_GE(value, 250) << "transparent area not white";
    // x = 70 lies in the opaque half, which must stay blue and not be lightened along with the
    // rest.
    const auto right = pixelAt(jpeg->fileURL, 70, 30);
    ASSERT_EQ(right.size(), 3u);
    EXPECT_LT(right[0], 10);
    EXPECT_GT(right[2], 240);

    for (ImageFormat format : {ImageFormat::png, ImageFormat::heic, ImageFormat::avif, ImageFormat::webp, ImageFormat::tiff}) {
        const auto result = convert(item, options(format, QualityLevel::original), false);
        ASSERT_TRUE(result) << ImageConverter::displayName(format);
        const auto left = pixelAt(result->fileURL, 10, 30);
        ASSERT_EQ(left.size(), 4u) << ImageConverter::displayName(format) << " lost its alpha";
        // Transparency must come back as exactly 0, while the opaque side may lose a little in the
        // lossy formats.
        EXPECT_EQ(left[3], 0) << ImageConverter::displayName(format);
        EXPECT_GT(pixelAt(result->fileURL, 70, 30)[3], 250) << ImageConverter::displayName(format);
        // The fourth band above comes from the decoder; here the container itself has to declare
        // the alpha channel.
        if (format == ImageFormat::heic || format == ImageFormat::avif) {
            EXPECT_NE(testing::heifInfo(result->fileURL).find("alpha channel: yes"), std::string::npos);
        }
    }
}

TEST_F(ImageConverterTest, FormatsAreWhatTheToolsSee) {
    testing::save(testing::gradientImage(120, 90), fixture("in.jpg"), "[Q=95]");
    const auto item = itemFor(fixture("in.jpg"), "in.jpg");
    struct Case {
        ImageFormat format;
        std::string loader;
        std::string extension;
    };
    // HEIC and AVIF share one loader, so this table can't tell them apart. The brand checks after
    // the loop do.
    const Case cases[] = {
        {ImageFormat::jpeg, "jpegload", ".jpg"}, {ImageFormat::heic, "heifload", ".heic"},
        {ImageFormat::avif, "heifload", ".avif"}, {ImageFormat::webp, "webpload", ".webp"},
        {ImageFormat::png, "pngload", ".png"},   {ImageFormat::tiff, "tiffload", ".tiff"},
    };
    for (const auto& c : cases) {
        const auto result = convert(item, options(c.format, QualityLevel::medium), false);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->fileURL.extension(), c.extension);
        EXPECT_EQ(headerField(result->fileURL, "vips-loader"), c.loader);
        // 120 pixels is far below the medium level's 2048, so the size must not change.
        EXPECT_EQ(sizeOf(result->fileURL), "120x90");
    }
    const auto heic = convert(item, options(ImageFormat::heic, QualityLevel::medium), false);
    EXPECT_NE(testing::heifInfo(heic->fileURL).find("main brand: heic"), std::string::npos);
    const auto avif = convert(item, options(ImageFormat::avif, QualityLevel::medium), false);
    EXPECT_NE(testing::heifInfo(avif->fileURL).find("main brand: avif"), std::string::npos);
    const auto tiff = convert(item, options(ImageFormat::tiff, QualityLevel::medium), false);
    EXPECT_EQ(exifValue(tiff->fileURL, "Compression"), "5");
}

TEST_F(ImageConverterTest, OriginalFormatFollowsTheSourceType) {
    testing::save(testing::gradientImage(64, 48), fixture("pic.webp"));
    testing::save(testing::gradientImage(64, 48), fixture("pic.bmp"), "[format=bmp]");
    // The content decides, not the name: a PNG named .jpg stays PNG.
    testing::save(testing::gradientImage(64, 48), fixture("real.png"));
    // The copy has PNG content behind a .jpg name.
    std::filesystem::copy_file(fixture("real.png"), fixture("named.jpg"));
    struct Case {
        std::string file;
        std::string name;
        std::string loader;
    };
    // BMP isn't among the formats written, so it becomes JPEG. The extension follows the format
    // really written, which is why named.jpg comes out as named.png.
    const Case cases[] = {
        {"pic.webp", "pic.webp", "webpload"},
        {"pic.bmp", "pic.jpg", "jpegload"},
        {"named.jpg", "named.png", "pngload"},
    };
    for (const auto& c : cases) {
        // The low level is what forces a conversion: with the original format, the original level
        // and no location removal the result would be empty.
        const auto result = convert(itemFor(fixture(c.file)), options(ImageFormat::original, QualityLevel::low), false);
        ASSERT_TRUE(result) << c.file;
        EXPECT_EQ(result->name, c.name);
        EXPECT_EQ(headerField(result->fileURL, "vips-loader"), c.loader) << c.file;
    }
}

TEST_F(ImageConverterTest, QualityIsClampedToTenToHundredPercent) {
    testing::save(testing::gradientImage(200, 150), fixture("in.png"));
    const auto item = itemFor(fixture("in.png"));
    // A custom limit of 0 leaves the size alone, so quality is the only thing that differs between
    // calls.
    auto bytesAt = [&](double quality) {
        const auto result = convert(item, options(ImageFormat::jpeg, QualityLevel::custom, 0, quality), false);
        return readFile(result->fileURL);
    };
    // Comparing whole files works only if equal settings give equal bytes, so the output must not
    // contain anything that changes from run to run.
    EXPECT_EQ(bytesAt(0.01), bytesAt(0.1));
    EXPECT_EQ(bytesAt(1.5), bytesAt(1.0));
    // Guards the two checks above: they would also pass if quality were ignored altogether.
    EXPECT_NE(bytesAt(0.1), bytesAt(0.5));
    EXPECT_LT(bytesAt(0.1).size(), bytesAt(1.0).size());
}

TEST_F(ImageConverterTest, UnreadableInputs) {
    testing::writeFile(fixture("notes.jpg"), "this is not a picture");
    std::filesystem::create_directories(fixture("folder.jpg"));
    // Nobody writes to this pipe, so a plain blocking open for reading would wait forever. The
    // file type has to be found out without that, and a mistake here shows as a hanging test.
    ASSERT_EQ(mkfifo(fixture("pipe.jpg").c_str(), 0600), 0);
    for (const std::string name : {"notes.jpg", "folder.jpg", "missing.jpg", "pipe.jpg"}) {
        // The error is caught by hand because its code and text are checked too, which
        // EXPECT_THROW alone doesn't do.
        try {
            convert(itemFor(fixture(name)), options(ImageFormat::jpeg, QualityLevel::low), false);
            // Reached only when nothing was thrown. It records the failure and lets the other
            // names run.
            ADD_FAILURE() << name << " was read";
        } catch (const ImageConverter::ConversionError& error) {
            EXPECT_EQ(error.code(), ImageConverter::ErrorCode::unreadable);
            EXPECT_STREQ(error.what(), "The image couldn't be read.");
        }
    }
    // None of the four failures may leave an output folder behind.
    EXPECT_TRUE(convertedFolders(base()).empty());
}

TEST_F(ImageConverterTest, PathIsNeverReadAsLoaderOptions) {
    testing::save(testing::gradientImage(64, 48), fixture("a.jpg"));
    // Renamed after saving, because libvips would take the brackets as save options if the name
    // were passed to it directly.
    std::filesystem::rename(fixture("a.jpg"), fixture("a.jpg[shrink=8]"));
    const auto result = convert(itemFor(fixture("a.jpg[shrink=8]"), "a.jpg"), options(ImageFormat::png, QualityLevel::original), false);
    ASSERT_TRUE(result);
    // Had the brackets been taken as options, shrinking by 8 would have given 8x6.
    EXPECT_EQ(sizeOf(result->fileURL), "64x48");
}

// A PNG whose header claims a size far beyond what it holds: 8-bit RGB, or RGBA
// with colour type 6.
std::string pngHeaderClaiming(std::uint32_t width, std::uint32_t height, char colourType = 2) {
    // The CRC-32 that PNG puts after each chunk, worked out bit by bit. 0u - (c & 1u) is all ones
    // when the low bit is set and zero otherwise, so the polynomial is applied without a branch.
    // With a wrong sum the reader could reject the file as damaged before its size matters.
    auto crc = [](const std::string& bytes) {
        std::uint32_t c = 0xFFFFFFFFu;
        for (unsigned char byte : bytes) {
            c ^= byte;
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        }
        return c ^ 0xFFFFFFFFu;
    };
    // PNG stores numbers with the highest byte first: 20000 becomes 00 00 4E 20.
    auto be32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    };
    // The length counts the data only, while the checksum covers the type and the data.
    auto chunk = [&](const std::string& type, const std::string& data) {
        return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(crc(type + data));
    };
    // Thirteen bytes: width, height, a depth of 8 bits, the colour type, and three method fields
    // left at 0.
    const std::string ihdr = be32(width) + be32(height) + std::string{8, colourType, 0, 0, 0};
    // Eight bytes stand in for the whole picture, however large the header says it is.
    const std::string idat{'\x78', '\x9c', '\x03', '\x00', '\x00', '\x00', '\x00', '\x01'};
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", idat) + chunk("IEND", "");
}

TEST_F(ImageConverterTest, DecompressionBombsAreRefusedBeforeDecoding) {
    testing::writeFile(fixture("bomb.png"), pngHeaderClaiming(20000, 20000));
    // Makes sure the header can be read, so that the refusal below is about the size and not about
    // a broken file.
    ASSERT_EQ(headerField(fixture("bomb.png"), "width"), "20000");
    try {
        convert(itemFor(fixture("bomb.png")), options(ImageFormat::jpeg, QualityLevel::low), false);
        ADD_FAILURE() << "a 400-megapixel picture was decoded";
    } catch (const ImageConverter::ConversionError& error) {
        // tooLarge and not unreadable: the claimed 20000 * 20000 = 400 million pixels are judged
        // before the missing pixel data is noticed.
        EXPECT_EQ(error.code(), ImageConverter::ErrorCode::tooLarge);
        EXPECT_STREQ(error.what(), "The image is too large to convert.");
    }

    // Only 136000 pixels in all, so it is the width that is refused: WebP allows at most 16383
    // pixels on a side.
    testing::save(testing::gradientImage(17000, 8), fixture("wide.png"));
    try {
        convert(itemFor(fixture("wide.png")), options(ImageFormat::webp, QualityLevel::original), false);
        ADD_FAILURE() << "a 17000-pixel-wide WebP was attempted";
    } catch (const ImageConverter::ConversionError& error) {
        EXPECT_EQ(error.code(), ImageConverter::ErrorCode::tooLarge);
        EXPECT_STREQ(error.what(), "The image is too large to save as WebP.");
    }
    // The same picture within WebP's limit converts.
    const auto bounded = convert(itemFor(fixture("wide.png")), options(ImageFormat::webp, QualityLevel::high), false);
    ASSERT_TRUE(bounded);
    EXPECT_EQ(headerField(bounded->fileURL, "width"), "4096");
    // Only the last conversion leaves a folder; the two refused ones leave none.
    EXPECT_EQ(convertedFolders(base()).size(), 1u);
}

TEST_F(ImageConverterTest, PicturesTooLargeForTheirEncoderAreRefusedBeforeDecoding) {
    // libwebp, x265 and aom hold the whole picture: above their share of memory
    // the target is refused by name, whatever the picture holds.
    struct Case {
        ImageFormat format;
        std::uint32_t width;
        std::uint32_t height;
        char colourType;
    };
    // 16000 is still within WebP's limit for a side, so the first case is refused for its 144
    // megapixels. With alpha, 64 megapixels are already too many. HEIC and AVIF are refused at 81.
    const Case cases[] = {
        {ImageFormat::webp, 16000, 9000, 2},
        {ImageFormat::webp, 8000, 8000, 6},  // libwebp's lossless alpha takes much more
        {ImageFormat::heic, 9000, 9000, 2},
        {ImageFormat::avif, 9000, 9000, 2},
    };
    for (const auto& c : cases) {
        const auto file = fixture("big-" + std::to_string(c.width) + "-" + c.colourType + ".png");
        testing::writeFile(file, pngHeaderClaiming(c.width, c.height, c.colourType));
        const std::string name(ImageConverter::displayName(c.format));
        try {
            convert(itemFor(file), options(c.format, QualityLevel::original), false);
            ADD_FAILURE() << name << " was attempted at " << c.width << "x" << c.height;
        } catch (const ImageConverter::ConversionError& error) {
            EXPECT_EQ(error.code(), ImageConverter::ErrorCode::tooLarge) << name;
            // The message names the target format, which tells the user that another one may work.
            EXPECT_EQ(error.description(), "The image is too large to save as " + name + ".");
        }
    }
    EXPECT_TRUE(convertedFolders(base()).empty());

    // Above the high level's 16.7 megapixels libwebp writes in its low-memory mode.
    testing::save(VImage::black(5000, 3400).new_from_image({40, 90, 140}), fixture("large.png"));
    const auto large = convert(itemFor(fixture("large.png")), options(ImageFormat::webp, QualityLevel::original), false);
    ASSERT_TRUE(large);
    EXPECT_EQ(sizeOf(large->fileURL), "5000x3400");
    // Takes the centre of the plain-coloured picture. The tolerance of 3 allows for lossy
    // encoding.
    const auto pixel = pixelAt(large->fileURL, 2500, 1700);
    ASSERT_EQ(pixel.size(), 3u);
    EXPECT_NEAR(pixel[0], 40, 3);
    EXPECT_NEAR(pixel[2], 140, 3);
}

TEST_F(ImageConverterTest, LargeTurnedPictureStreamsUprightIntoEveryWrittenFormat) {
    // 16384 pixels on the long side, stored sideways with its camera data: read a
    // band at a time, turned whole, written as it comes with the metadata in place.
    testing::save(testing::markerImage(16384, 2048).rot90(), fixture("tall.jpg"), "[Q=90]");
    // The orientation tag tells a reader to turn the picture back. Make is there to be kept and
    // the latitude to be removed.
    exiftoolWrite(fixture("tall.jpg"), {"-Orientation#=8", "-Make=Kestrum", "-GPSLatitude=1", "-GPSLatitudeRef=N"});
    // WebP can't take part: 16384 is one pixel over its limit for a side.
    for (ImageFormat format : {ImageFormat::jpeg, ImageFormat::png, ImageFormat::tiff}) {
        const auto result = convert(itemFor(fixture("tall.jpg")), options(format, QualityLevel::original), true);
        ASSERT_TRUE(result);
        const std::string name(ImageConverter::displayName(format));
        EXPECT_EQ(sizeOf(result->fileURL), "16384x2048") << name;
        const auto topLeft = pixelAt(result->fileURL, 100, 100);
        // 16283 is 100 pixels in from the last column, 16383, mirroring the point on the left. Two
        // different corners show a wrong turn as well as a mirrored picture.
        const auto topRight = pixelAt(result->fileURL, 16283, 100);
        EXPECT_TRUE(topLeft[0] > 200 && topLeft[1] < 60) << name << ": top left is not red";
        EXPECT_TRUE(topRight[1] > 200 && topRight[0] < 60) << name << ": top right is not green";
        EXPECT_EQ(exifValue(result->fileURL, "Make"), "Kestrum") << name;
        // The pixels are already upright. Keeping the old tag would make viewers turn them a
        // second time.
        EXPECT_EQ(exifValue(result->fileURL, "IFD0:Orientation"), "1") << name;
        EXPECT_EQ(exifValue(result->fileURL, "GPSLatitude"), "") << name;
    }
}

TEST_F(ImageConverterTest, FailedWriteRemovesItsFolder) {
    // Saved before the limit is set, since the limit would apply to this file too.
    testing::save(testing::gradientImage(300, 300), fixture("in.jpg"));
    const auto item = itemFor(fixture("in.jpg"));
    std::filesystem::create_directories(base());
    // Files may grow to 4 KiB only: the output folder is made, the write fails.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit tight = old;
    // Only the soft limit goes down. The hard limit stays, so the old value can be restored
    // without special rights.
    tight.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &tight);
    // EXPECT and not ASSERT: the test has to go on to the next line even if nothing is thrown.
    EXPECT_THROW(ImageConverter::convertSync(item, options(ImageFormat::png, QualityLevel::original), false, base()),
                 std::system_error);
    // The limit holds for the whole process, so it must be lifted before later tests write their
    // pictures.
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_TRUE(convertedFolders(base()).empty());
}

TEST_F(ImageConverterTest, CancelledBeforeStartLeavesNothing) {
    testing::save(testing::gradientImage(64, 48), fixture("in.png"));
    std::stop_source stop;
    // Stopping before the call makes the outcome certain; stopping during the work would depend on
    // timing.
    stop.request_stop();
    std::filesystem::create_directories(base());
    try {
        ImageConverter::convertSync(itemFor(fixture("in.png")), options(ImageFormat::webp, QualityLevel::low), false,
                                    base(), stop.get_token());
        ADD_FAILURE() << "not cancelled";
    } catch (const CancelledError& error) {
        EXPECT_EQ(error.description(), "The conversion was cancelled.");
    }
    EXPECT_TRUE(convertedFolders(base()).empty());
}

TEST_F(ImageConverterTest, AsynchronousConvertGivesTheSameResult) {
    testing::save(testing::gradientImage(64, 48), fixture("in.png"));
    std::filesystem::create_directories(base());
    auto future = ImageConverter::convert(itemFor(fixture("in.png")), options(ImageFormat::jpeg, QualityLevel::low), false, base());
    // get() also rethrows whatever the conversion threw, so an error would fail the test here.
    const auto result = future.get();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->name, "in.jpg");
    EXPECT_EQ(headerField(result->fileURL, "vips-loader"), "jpegload");
}

TEST_F(ImageConverterTest, ManyConversionsAtOnce) {
    std::filesystem::create_directories(base());
    const ImageFormat formats[] = {ImageFormat::jpeg, ImageFormat::webp, ImageFormat::heic,
                                   ImageFormat::png,  ImageFormat::avif, ImageFormat::tiff};
    // All six are started before the first is waited for, so that they can overlap.
    std::vector<std::future<std::optional<UploadItem>>> running;
    for (int i = 0; i < 6; ++i) {
        const auto file = fixture("p" + std::to_string(i) + ".jpg");
        // The widths run from 160 to 165, so no two inputs are the same and all must shrink to
        // 100.
        testing::save(testing::gradientImage(160 + i, 120), file);
        testing::exiftoolWrite(file, {"-GPSLatitude=1", "-GPSLatitudeRef=N"});
        // One conversion per written format, which also checks the removal of the location in each
        // of them.
        running.push_back(ImageConverter::convert(itemFor(file), options(formats[i], QualityLevel::custom, 100), true, base()));
    }
    for (int i = 0; i < 6; ++i) {
        const auto result = running[i].get();
        ASSERT_TRUE(result) << i;
        EXPECT_EQ(headerField(result->fileURL, "width"), "100") << ImageConverter::displayName(formats[i]);
        EXPECT_EQ(exifValue(result->fileURL, "GPSLatitude"), "") << ImageConverter::displayName(formats[i]);
    }
    // Six separate folders show that conversions running together don't share one.
    EXPECT_EQ(convertedFolders(base()).size(), 6u);
}

TEST_F(ImageConverterTest, ErrorTexts) {
    // The text uses the display name, "AVIF" or "WebP", and not the file extension. The temporary
    // error lives until the end of the statement, so the pointer from what() is still valid during
    // the comparison.
    EXPECT_STREQ(ImageConverter::encodeFailed(ImageFormat::avif).what(), "Saving as AVIF failed.");
    EXPECT_STREQ(ImageConverter::encodeFailed(ImageFormat::webp).what(), "Saving as WebP failed.");
    EXPECT_STREQ(ImageConverter::unreadable().what(), "The image couldn't be read.");
}

}  // namespace
}  // namespace kestrum
