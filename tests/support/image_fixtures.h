#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <vips/vips8>

#include "core/upload_item.h"

namespace kestrum::testing {

// Small pictures made at test time with libvips, tagged with exiftool, and checked
// with the command-line tools (exiftool, vips, vipsheader, heif-info) rather than
// with the converter's own reading code.

void startImageLibraries();

// Smooth colours, width x height, 3 bands.
vips::VImage gradientImage(int width, int height);
// Grey with a red block in the top-left corner and a green one in the top-right.
vips::VImage markerImage(int width, int height);
// `save` picks the format from the extension; `options` as "[Q=90]".
void save(const vips::VImage& image, const std::filesystem::path& file, const std::string& options = "");

// exiftool -overwrite_original with these arguments; fails the test on error.
void exiftoolWrite(const std::filesystem::path& file, const std::vector<std::string>& arguments);
// One tag's value as exiftool prints it with -n (numbers); empty when absent.
std::string exifValue(const std::filesystem::path& file, const std::string& tag);
// Every tag exiftool finds in the file, one "[Group] Name: value" a line.
std::string exifDump(const std::filesystem::path& file);
// vipsheader -f FIELD.
std::string headerField(const std::filesystem::path& file, const std::string& field);
// vips getpoint: the band values of one pixel.
std::vector<double> pixelAt(const std::filesystem::path& file, int x, int y);
// heif-info's report.
std::string heifInfo(const std::filesystem::path& file);

UploadItem itemFor(const std::filesystem::path& file, std::string name = {});
// The "converted-" folders directly below `base`.
std::vector<std::filesystem::path> convertedFolders(const std::filesystem::path& base);

}  // namespace kestrum::testing
