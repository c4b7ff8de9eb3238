/*
 * Builds pictures in memory with libvips, writes them to disk and questions the files by running
 * command-line tools. The two picture makers start libvips themselves before their first
 * operation. A test can save an image, tag the file, wrap it as an upload item and then query what
 * the conversion left. The readers hand back the tool's text without looking at its exit status.
 */
#include "support/image_fixtures.h"

#include <sstream>

#include <gtest/gtest.h>

#include "conversion/converter_output.h"
#include "platform/image/vips_runtime.h"
#include "support/run_tool.h"

namespace kestrum::testing {

using vips::VImage;

namespace {

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

void startImageLibraries() { VipsRuntime::ensureStarted(2); }

VImage gradientImage(int width, int height) {
    startImageLibraries();
    const VImage xy = VImage::xyz(width, height);
    // The factors keep values in byte range: at width 100 the last column gives 99 * 2.55 =
    // 252.45. Blue runs from 64 to just under 191.
    const VImage red = xy[0] * (255.0 / width);
    const VImage green = xy[1] * (255.0 / height);
    const VImage blue = (xy[0] + xy[1]) * (127.0 / (width + height)) + 64;
    // The copy changes only the colour space tag, since plain arithmetic on coordinates leaves no
    // sRGB label.
    return red.bandjoin(green).bandjoin(blue).cast(VIPS_FORMAT_UCHAR).copy(
        VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

VImage markerImage(int width, int height) {
    startImageLibraries();
    VImage image = VImage::black(width, height, VImage::option()->set("bands", 3)) + 128;
    image = image.cast(VIPS_FORMAT_UCHAR).copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    // An 80 x 40 picture gets blocks of 10, the green one starting at x = 70. Different colours in
    // the two corners let a test tell a rotation from a mirroring.
    const int block = std::min(width, height) / 4;
    const VImage red = VImage::black(block, block, VImage::option()->set("bands", 3)).new_from_image({255, 0, 0});
    const VImage green = VImage::black(block, block, VImage::option()->set("bands", 3)).new_from_image({0, 255, 0});
    image = image.insert(red, 0, 0).insert(green, width - block, 0);
    return image;
}

void save(const VImage& image, const std::filesystem::path& file, const std::string& options) {
    image.write_to_file((file.string() + options).c_str());
}

void exiftoolWrite(const std::filesystem::path& file, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"exiftool", "-q", "-q", "-overwrite_original"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    argv.push_back(file.string());
    const auto result = runTool(argv);
    // ASSERT_EQ needs a void function and leaves only this one, so the caller carries on after a
    // failure.
    ASSERT_EQ(result.status, 0) << "exiftool failed on " << file;
}

std::string exifValue(const std::filesystem::path& file, const std::string& tag) {
    return trimmed(runTool({"exiftool", "-s3", "-n", "-" + tag, file.string()}).output);
}

std::string exifDump(const std::filesystem::path& file) {
    return runTool({"exiftool", "-a", "-s", "-G1", file.string()}).output;
}

std::string headerField(const std::filesystem::path& file, const std::string& field) {
    return trimmed(runTool({"vipsheader", "-f", field, file.string()}).output);
}

std::vector<double> pixelAt(const std::filesystem::path& file, int x, int y) {
    std::istringstream in(runTool({"vips", "getpoint", file.string(), std::to_string(x), std::to_string(y)}).output);
    std::vector<double> values;
    // Reading stops at the first text that is not a number, so output without numbers gives an
    // empty vector.
    for (double value; in >> value;) values.push_back(value);
    return values;
}

std::string heifInfo(const std::filesystem::path& file) { return runTool({"heif-info", file.string()}).output; }

UploadItem itemFor(const std::filesystem::path& file, std::string name) {
    if (name.empty()) name = file.filename().string();
    return UploadItem{Uuid::make(), file, std::move(name), fileSize(file), std::nullopt};
}

std::vector<std::filesystem::path> convertedFolders(const std::filesystem::path& base) {
    std::vector<std::filesystem::path> folders;
    for (const auto& entry : std::filesystem::directory_iterator(base)) {
        // The prefix test is on the name alone, and directory order is unspecified, so don't rely
        // on the order of the result.
        if (entry.path().filename().string().rfind("converted-", 0) == 0) folders.push_back(entry.path());
    }
    return folders;
}

}  // namespace kestrum::testing
