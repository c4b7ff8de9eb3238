#pragma once

#include <filesystem>
#include <string>

namespace kestrum::testing {

// The bytes of a photo file that hold its coded image, read the way a test sees
// them (not with the engine's readers): a JPEG's scan, a PNG's IDAT data, a
// WebP's image chunks, a TIFF's strips (located with exiftool), a HEIF file's image
// items. Empty for anything else.
std::string codedImageData(const std::filesystem::path& file);

}  // namespace kestrum::testing
