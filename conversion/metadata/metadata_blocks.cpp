/*
 * Recognises the container of a photo file from its leading bytes and hands the whole file to the
 * reader for that format. Reading and stripping go through the same detection, so both pick the
 * same reader for the same bytes. Nothing is kept between calls, and a file that matches no
 * signature ends in an unknownContainer error rather than an empty result.
 */
#include "conversion/metadata/metadata_blocks.h"

#include <algorithm>

#include "conversion/metadata/byte_reader.h"
#include "conversion/metadata/heif_metadata_items.h"
#include "conversion/metadata/jpeg_metadata_segments.h"
#include "conversion/metadata/metadata_rewrite_error.h"
#include "conversion/metadata/png_metadata_chunks.h"
#include "conversion/metadata/tiff_structure.h"
#include "conversion/metadata/webp_metadata_chunks.h"

namespace kestrum {

std::optional<ImageContainer> MetadataBlocks::containerOf(std::span<const std::uint8_t> file) {
    // The third byte is the 0xFF that opens the first marker after the start-of-image marker.
    if (file.size() >= 3 && file[0] == 0xFF && file[1] == 0xD8 && file[2] == 0xFF) return ImageContainer::jpeg;
    if (startsWith(file, std::string_view("\x89PNG\r\n\x1A\n", 8))) return ImageContainer::png;
    // The explicit length 4 keeps the NUL inside each literal, which would otherwise end the view
    // early.
    if (startsWith(file, std::string_view("II*\0", 4)) || startsWith(file, std::string_view("MM\0*", 4))) {
        return ImageContainer::tiff;
    }
    // Bytes 4 to 7 hold the RIFF size, so the form type sits at 8; the size test comes first to
    // keep subspan in range.
    if (file.size() >= 12 && startsWith(file, "RIFF") && asText(file.subspan(8, 4)) == "WEBP") return ImageContainer::webp;
    if (HeifMetadataItems::isHeif(file)) return ImageContainer::heif;
    return std::nullopt;
}

std::vector<MetadataBlock> MetadataBlocks::read(std::span<const std::uint8_t> file) {
    const auto container = containerOf(file);
    if (!container) throw MetadataRewriteError::unknownContainer();
    switch (*container) {
        case ImageContainer::jpeg: return JpegMetadataSegments::read(file);
        case ImageContainer::png: return PngMetadataChunks::read(file);
        case ImageContainer::tiff: return TiffStructure::read(file);
        case ImageContainer::webp: return WebpMetadataChunks::read(file);
        case ImageContainer::heif: return HeifMetadataItems::read(file);
    }
    // Only a container value without a case gets here.
    throw MetadataRewriteError::unknownContainer();
}

bool MetadataBlocks::needsStrip(const std::vector<MetadataBlock>& blocks) {
    return std::any_of(blocks.begin(), blocks.end(), [](const MetadataBlock& b) { return b.carriesLocation || !b.parsed; });
}

ByteEdits MetadataBlocks::stripLocation(std::span<const std::uint8_t> file) {
    const auto container = containerOf(file);
    if (!container) throw MetadataRewriteError::unknownContainer();
    switch (*container) {
        case ImageContainer::jpeg: return JpegMetadataSegments::stripLocation(file);
        case ImageContainer::png: return PngMetadataChunks::stripLocation(file);
        case ImageContainer::tiff: return TiffStructure::stripLocation(file);
        case ImageContainer::webp: return WebpMetadataChunks::stripLocation(file);
        case ImageContainer::heif: return HeifMetadataItems::stripLocation(file);
    }
    throw MetadataRewriteError::unknownContainer();
}

}  // namespace kestrum
