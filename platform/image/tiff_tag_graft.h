#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace kestrum {

// Puts the main-directory tags of `tags` (a TIFF structure of metadata only, in
// the file's byte order: descriptive tags, IPTC, the Exif and GPS directories)
// into the first directory of the TIFF `file`, in place of the file's own tags of
// the same numbers. The file's other tags and its pixel data stay where they are:
// the metadata and a new first directory are appended and the header is pointed at
// it, so nothing of the size of the picture is read or held.
//
// Throws ImageError (cannotWrite) for a file or metadata that is not a classic TIFF
// in one byte order, and std::system_error when the file cannot be read or written.
void graftTiffTags(const std::filesystem::path& file, std::span<const std::uint8_t> tags);

}  // namespace kestrum
