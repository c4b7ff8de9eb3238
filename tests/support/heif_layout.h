#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrum::testing {

// A HEIF file's items as a test sees them, read with its own small box reader (not
// the engine's), and the same file laid out anew in the ways real writers differ:
// iloc version and field sizes, metadata in "idat" or in "mdat", split extents,
// infe version 3, media data before the metadata, and extra items.
struct HeifLayout {
    struct Item {
        std::uint32_t id = 0;
        std::string type;         // "hvc1", "av01", "grid", "Exif", "mime" ...
        std::string contentType;  // for "mime"
        std::string encoding;     // for "mime"
        std::string data;         // the item's bytes
        int constructionMethod = 0;
    };
    std::vector<Item> items;

    // Throws std::runtime_error when the file is not one it can read.
    static HeifLayout parse(const std::string& file);

    // The concatenated data of the items that are neither Exif nor XMP: the coded
    // image.
    std::string codedData() const;
    const Item* find(const std::string& type) const;

    struct Options {
        int ilocVersion = 1;
        unsigned offsetSize = 4;
        unsigned lengthSize = 4;
        unsigned baseOffsetSize = 0;
        unsigned indexSize = 0;
        bool metadataInIdat = false;  // Exif and XMP items in idat (construction method 1)
        bool splitMetadata = false;   // metadata items in two extents
        int infeVersion = 2;          // 2 or 3
        bool mediaDataFirst = false;  // mdat before meta
        std::optional<std::string> extraExif;  // one more Exif item with these bytes, described as the primary's
        bool derivedItem = false;      // one more item built from another (construction method 2)
        bool lastExtentToEnd = false;  // the last item in mdat says length 0: "to the end of the file"
        bool exifOverImage = false;    // the Exif item's extent covers the first image item's bytes
        std::string trailingBox;       // a top-level box of this type after everything
    };
    // The file with every item's data placed anew. Items that used construction method
    // 1 (grids) stay in idat.
    static std::string relayout(const std::string& file, const Options& options);
};

}  // namespace kestrum::testing
