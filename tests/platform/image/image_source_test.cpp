/*
 * Checks ImageSource against pictures saved into a fresh temp folder: the format and size it
 * reports, the EXIF and XMP blocks it hands out, and the pixel rows it still delivers from damaged
 * data. Each test starts the image libraries before it saves or opens a picture. The last test
 * also routes decoder warnings into a sink, which has to be in place before the source is opened.
 */
#include "platform/image/image_source.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/image/vips_runtime.h"

#include "support/image_fixtures.h"
#include "support/temp_dir.h"

namespace kestrum {
namespace {

using testing::TempDir;

TEST(ImageSourceTest, FormatIsWhatTheDecoderFoundWhateverTheName) {
    testing::startImageLibraries();
    TempDir dir;
    struct Case {
        std::string saved;  // the extension picks the encoder
        std::string named;
        ImageFileFormat format;
    };
    const Case cases[] = {
        {"a.jpg", "a.jpg", ImageFileFormat::jpeg},  {"b.png", "b.jpg", ImageFileFormat::png},
        {"c.gif", "c.gif", ImageFileFormat::gif},   {"d.webp", "d.png", ImageFileFormat::webp},
        {"e.heic", "e.jpg", ImageFileFormat::heic}, {"f.avif", "f.heic", ImageFileFormat::avif},
        {"g.tiff", "g.tif", ImageFileFormat::tiff}, {"h.bmp", "h.jpg", ImageFileFormat::other},
    };
    for (const auto& c : cases) {
        testing::save(testing::gradientImage(48, 32), dir / c.saved, c.saved == "h.bmp" ? "[format=bmp]" : "");
        // The prefix keeps the new name apart from the saved one even where both columns agree.
        // b.png becomes named-b.jpg, so an answer taken from the extension would fail.
        std::filesystem::rename(dir / c.saved, dir / ("named-" + c.named));
        const ImageSource source(dir / ("named-" + c.named));
        EXPECT_EQ(source.format(), c.format) << c.saved;
        EXPECT_EQ(source.width(), 48) << c.saved;
        EXPECT_EQ(source.height(), 32) << c.saved;
    }
}

TEST(ImageSourceTest, MetadataBlocksAsTheDecoderFoundThem) {
    testing::startImageLibraries();
    TempDir dir;
    testing::save(testing::gradientImage(48, 32), dir / "plain.jpg");
    testing::save(testing::gradientImage(48, 32), dir / "tagged.jpg");
    testing::exiftoolWrite(dir / "tagged.jpg", {"-Make=Kestrum", "-XMP-dc:Title=Paris"});

    const ImageSource plain(dir / "plain.jpg");
    // An encoder may add an EXIF block of its own, so the check is for the absent maker name and
    // not for an empty block.
    EXPECT_EQ(std::string(plain.exif().begin(), plain.exif().end()).find("Kestrum"), std::string::npos);
    EXPECT_TRUE(plain.xmp().empty());

    const ImageSource tagged(dir / "tagged.jpg");
    const std::string exif(tagged.exif().begin(), tagged.exif().end());
    EXPECT_NE(exif.find("Kestrum"), std::string::npos);
    EXPECT_NE(tagged.xmp().find("Paris"), std::string_view::npos);
    // The decoder reads the file this source holds open, not whatever the path names now.
    std::filesystem::remove(dir / "tagged.jpg");
    EXPECT_EQ(tagged.thumbnail(16).width(), 16);
}

TEST(ImageSourceTest, DecoderWarningsGoToTheSinkOnceWhileTheyRepeat) {
    testing::startImageLibraries();
    TempDir dir;
    testing::save(testing::gradientImage(300, 200), dir / "good.png");
    // Damage the compressed pixels: libvips reads on, warning about every row.
    std::string bytes = testing::readFile(dir / "good.png");
    const auto idat = bytes.find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    // The chunk's data begins 4 bytes after the found name, so its first 16 bytes stay intact and
    // the next 380 are altered. The picture header before them is untouched, and the size can
    // still be read.
    for (std::size_t i = idat + 20; i < idat + 400; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    testing::writeFile(dir / "damaged.png", bytes);

    std::vector<std::string> warnings;
    VipsRuntime::setWarningSink([&](std::string_view warning) { warnings.emplace_back(warning); });
    const ImageSource source(dir / "damaged.png");
    const PixelRows rows = source.thumbnail(300).srgb();
    int seen = 0;
    rows.read([&](const PixelBand& band) { seen += band.rows; });
    // The sink refers to the local vector, so it must go before the vector does.
    VipsRuntime::setWarningSink({});

    EXPECT_EQ(seen, 200);
    ASSERT_FALSE(warnings.empty());
    // Neighbours are compared: A, A would fail, while A, B, A passes.
    EXPECT_EQ(std::adjacent_find(warnings.begin(), warnings.end()), warnings.end());
}

}  // namespace
}  // namespace kestrum
