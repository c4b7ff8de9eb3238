/*
 * Turns a block kind into a fixed English label; the returned view points at a string literal, so
 * it stays valid for the whole program.
 */
#include "conversion/metadata/metadata_block.h"

namespace kestrum {

std::string_view metadataBlockKindName(MetadataBlockKind kind) {
    switch (kind) {
        case MetadataBlockKind::exif: return "Exif";
        case MetadataBlockKind::xmp: return "XMP";
        case MetadataBlockKind::extendedXmp: return "extended XMP";
        case MetadataBlockKind::iptc: return "IPTC";
        case MetadataBlockKind::photoshop: return "Photoshop resources";
        case MetadataBlockKind::comment: return "comment";
        case MetadataBlockKind::text: return "text";
        case MetadataBlockKind::manifest: return "content credentials";
        case MetadataBlockKind::embeddedImage: return "embedded image";
        case MetadataBlockKind::trailer: return "trailer";
    }
    // Reached only by a value outside the enumeration, since each enumerator has its own case.
    return "block";
}

}  // namespace kestrum
