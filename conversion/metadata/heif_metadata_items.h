#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "conversion/metadata/byte_edits.h"
#include "conversion/metadata/metadata_block.h"

namespace kestrum {

// The metadata items of a HEIF file (HEIC, AVIF): "Exif" items and XMP items
// ("mime" with content type "application/rdf+xml", deflated ones too), found
// through the "meta" box's item information ("iinf") and located through "iloc",
// in "mdat" or in "idat"; XMP kept in a top-level "uuid" box; and a
// content-credentials manifest in its "uuid" box (unparsed: never read).
//
// The strip rewrites those items so that the coded image items stay byte for byte
// what they were:
//   - an Exif item keeps its size (the GPS directory and its values overwritten with
//     zeros, the pointer to it taken out), a plain XMP item too (padded); then only
//     the items' own bytes change and no offset moves;
//   - a deflated XMP item is written anew as stored deflate blocks, and an item that
//     cannot be parsed is removed with its "iinf", "iref" and "ipma" entries; then
//     the items' data is cut out of (or put into) "mdat" or "idat", and the "meta"
//     box is rebuilt with every "iloc" offset moved to where its bytes now are
//     (base offsets become 0; field sizes grow where a value needs it).
// A layout where that cannot be done safely is refused with
// MetadataRewriteError cannotRewrite, for the caller to re-encode instead: data
// built from other items (construction method 2), extents of 0 length ("to the
// end") or shared between items, data in another file, a movie ("moov") or any
// top-level box this code does not know, more than one "meta" box, an item
// group that would lose a member, an XMP "uuid" box that cannot be parsed, or a
// content-credentials manifest (which no longer holds once the file changes).
class HeifMetadataItems {
public:
    // Whether the file starts with a "ftyp" box that names a HEIF brand.
    static bool isHeif(std::span<const std::uint8_t> file);

    // One block per metadata item (at its first extent, as long as its data), in
    // item order; an item whose data cannot be found or parsed is unparsed. Boxes
    // cut short end the list with an unparsed trailer block.
    static std::vector<MetadataBlock> read(std::span<const std::uint8_t> heif);

    // The edits that take location out of every metadata item, as described above.
    // Empty when there is nothing to remove.
    static ByteEdits stripLocation(std::span<const std::uint8_t> heif);

    HeifMetadataItems() = delete;
};

}  // namespace kestrum
