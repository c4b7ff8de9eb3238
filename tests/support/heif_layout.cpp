/*
 * Takes a HEIF file apart into its items and their bytes, and can write it again with the same
 * items arranged differently. Parsing walks the boxes, collects item descriptions and item
 * locations separately, then joins them by id. The rewriting starts from that result: it gathers
 * the items' bytes into an idat and an mdat region, notes where each one went, and builds a new
 * meta box whose locations match the final position of mdat. Since those locations are absolute
 * for mdat, the order of the output boxes decides when they can be computed.
 */
#include "support/heif_layout.h"

#include <stdexcept>

namespace kestrum::testing {

namespace {

// Reads `size` bytes, high byte first: 01 02 gives 258. A size of 0 gives 0, which is how location
// fields that are left out get their value.
std::uint64_t bigEndian(const std::string& bytes, std::size_t at, unsigned size) {
    if (at + size > bytes.size()) throw std::runtime_error("heif layout: read past the end");
    std::uint64_t value = 0;
    for (unsigned i = 0; i < size; ++i) value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
}

// The reverse of bigEndian: encoded(258, 2) is 01 02. Size 0 gives an empty string, and higher
// bytes that do not fit are dropped.
std::string encoded(std::uint64_t value, unsigned size) {
    std::string out;
    for (unsigned i = 0; i < size; ++i) out.push_back(static_cast<char>(value >> (8 * (size - 1 - i))));
    return out;
}

// All positions are absolute in the file: `begin` is at the size field, `payload` after the
// header, and `end` one past the last byte.
struct Box {
    std::string type;
    std::size_t begin;
    std::size_t payload;
    std::size_t end;
};

// Lists the sibling boxes between two positions without descending into them. Fewer than 8 bytes
// left over cannot hold a header and are ignored.
std::vector<Box> boxes(const std::string& file, std::size_t begin, std::size_t end) {
    std::vector<Box> out;
    while (begin + 8 <= end) {
        std::uint64_t size = bigEndian(file, begin, 4);
        std::size_t header = 8;
        // A size of 1 announces a 64-bit size after the type, making the header 16 bytes; a size
        // of 0 means the box runs to the end of its range.
        if (size == 1) {
            size = bigEndian(file, begin + 8, 8);
            header = 16;
        } else if (size == 0) {
            size = end - begin;
        }
        // A size below the header's would put the payload past the box's end, and a smaller step
        // could keep the walk from advancing.
        if (size < header || begin + size > end) throw std::runtime_error("heif layout: bad box");
        out.push_back(Box{file.substr(begin + 4, 4), begin, begin + header, begin + size});
        begin += size;
    }
    return out;
}

// The size counts the 8 header bytes too, so 16 payload bytes give 24. It is written in 32 bits,
// which the payload plus header must fit.
std::string box(const std::string& type, const std::string& payload) {
    return encoded(payload.size() + 8, 4) + type + payload;
}

// Moves `at` past the terminator. Without one before `end` it returns an empty string and leaves
// `at` at `end`, so a field that is absent at the end of a box reads as empty.
std::string cString(const std::string& file, std::size_t& at, std::size_t end) {
    const auto nul = file.find('\0', at);
    if (nul == std::string::npos || nul >= end) {
        at = end;
        return {};
    }
    std::string text = file.substr(at, nul - at);
    at = nul + 1;
    return text;
}

// What relayout needs besides the items: `ftyp` is the whole box with its header, ready to be
// copied, and the children of meta are kept in file order.
struct Parsed {
    std::string ftyp;
    std::vector<Box> top;
    Box meta{};
    std::vector<Box> metaChildren;
    std::uint32_t primary = 0;
    HeifLayout layout;
};

Parsed parseFile(const std::string& file) {
    Parsed parsed;
    parsed.top = boxes(file, 0, file.size());
    bool haveMeta = false;
    for (const Box& b : parsed.top) {
        if (b.type == "ftyp") parsed.ftyp = file.substr(b.begin, b.end - b.begin);
        if (b.type == "meta") {
            parsed.meta = b;
            haveMeta = true;
        }
    }
    if (!haveMeta) throw std::runtime_error("heif layout: no meta");
    // The meta box has 4 bytes of version and flags before its children.
    parsed.metaChildren = boxes(file, parsed.meta.payload + 4, parsed.meta.end);
    std::size_t idat = 0;
    struct Location {
        int method = 0;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> extents;  // absolute or idat-relative
    };
    // Kept apart until the loop ends, because iinf, iloc and idat may come in any order.
    std::vector<std::pair<std::uint32_t, Location>> locations;
    for (const Box& child : parsed.metaChildren) {
        // Meaningful for the boxes that begin with a version; for the others the value is not
        // used.
        const int version = static_cast<std::uint8_t>(file[child.payload]);
        if (child.type == "idat") idat = child.payload;
        if (child.type == "pitm") parsed.primary = static_cast<std::uint32_t>(bigEndian(file, child.payload + 4, version == 0 ? 2 : 4));
        if (child.type == "iinf") {
            // Skips the version, flags and entry count; the entries are found by walking to the
            // end of the box.
            const std::size_t first = child.payload + 4 + (version == 0 ? 2 : 4);
            for (const Box& infe : boxes(file, first, child.end)) {
                const int v = static_cast<std::uint8_t>(file[infe.payload]);
                if (v < 2) throw std::runtime_error("heif layout: old infe");
                std::size_t at = infe.payload + 4;
                HeifLayout::Item item;
                item.id = static_cast<std::uint32_t>(bigEndian(file, at, v == 2 ? 2 : 4));
                // Past the id and the 2-byte protection index.
                at += (v == 2 ? 2 : 4) + 2;
                item.type = file.substr(at, 4);
                at += 4;
                // The item's name is not kept, but must be read to get past it.
                cString(file, at, infe.end);
                if (item.type == "mime") {
                    item.contentType = cString(file, at, infe.end);
                    item.encoding = cString(file, at, infe.end);
                }
                parsed.layout.items.push_back(item);
            }
        }
        if (child.type == "iloc") {
            std::size_t at = child.payload + 4;
            const unsigned sizes = static_cast<std::uint8_t>(file[at]), more = static_cast<std::uint8_t>(file[at + 1]);
            // Each byte packs two field widths, counted in bytes: 0x44 means 4-byte offsets and
            // 4-byte lengths, and 0x40 a 4-byte base with no index.
            const unsigned offsetSize = sizes >> 4, lengthSize = sizes & 15, baseSize = more >> 4;
            const unsigned indexSize = version > 0 ? more & 15 : 0;
            at += 2;
            const unsigned idSize = version < 2 ? 2 : 4;
            const std::uint64_t count = bigEndian(file, at, idSize);
            at += idSize;
            for (std::uint64_t i = 0; i < count; ++i) {
                const auto id = static_cast<std::uint32_t>(bigEndian(file, at, idSize));
                at += idSize;
                Location location;
                if (version > 0) {
                    // The method is in the low 4 bits of a 2-byte field that version 0 does not
                    // have.
                    location.method = static_cast<int>(bigEndian(file, at, 2) & 15);
                    at += 2;
                }
                // Skips the data reference index.
                at += 2;
                const std::uint64_t base = bigEndian(file, at, baseSize);
                at += baseSize;
                const std::uint64_t extents = bigEndian(file, at, 2);
                at += 2;
                for (std::uint64_t e = 0; e < extents; ++e) {
                    at += indexSize;
                    const std::uint64_t offset = bigEndian(file, at, offsetSize);
                    at += offsetSize;
                    const std::uint64_t length = bigEndian(file, at, lengthSize);
                    at += lengthSize;
                    location.extents.emplace_back(base + offset, length);
                }
                locations.emplace_back(id, location);
            }
        }
    }
    for (auto& item : parsed.layout.items) {
        for (const auto& [id, location] : locations) {
            if (id != item.id) continue;
            item.constructionMethod = location.method;
            for (const auto& [offset, length] : location.extents) {
                // Extents are joined in their listed order. Offsets of method 1 count from the
                // idat payload. An extent starting past the file's end makes substr throw.
                item.data += file.substr((location.method == 1 ? idat : 0) + offset, length);
            }
        }
    }
    return parsed;
}

// Decides which items the metadata options move or split, and which ones codedData() leaves out.
bool isMetadata(const HeifLayout::Item& item) {
    return item.type == "Exif" || (item.type == "mime" && item.contentType == "application/rdf+xml");
}

std::string infeBox(const HeifLayout::Item& item, int version) {
    // The shift puts the version in the first byte and leaves the three flag bytes zero: version 2
    // gives 02 00 00 00. The last byte of this part ends an empty item name.
    std::string payload = encoded(static_cast<std::uint64_t>(version) << 24, 4) + encoded(item.id, version == 2 ? 2 : 4) +
                          encoded(0, 2) + item.type + std::string(1, '\0');
    if (item.type == "mime") payload += item.contentType + std::string(1, '\0') + item.encoding + std::string(1, '\0');
    return box("infe", payload);
}

}  // namespace

HeifLayout HeifLayout::parse(const std::string& file) { return parseFile(file).layout; }

std::string HeifLayout::codedData() const {
    std::string data;
    for (const Item& item : items) {
        if (!isMetadata(item)) data += item.data;
    }
    return data;
}

// Gives the first match or null. The pointer is into `items`, so it lasts only as long as that
// vector is unchanged.
const HeifLayout::Item* HeifLayout::find(const std::string& type) const {
    for (const Item& item : items) {
        if (item.type == type) return &item;
    }
    return nullptr;
}

// Of the top-level boxes, ftyp is copied, meta and mdat are rebuilt, and others are left out.
// Combinations of options that the location box cannot express throw std::invalid_argument.
std::string HeifLayout::relayout(const std::string& file, const Options& options) {
    Parsed parsed = parseFile(file);
    std::vector<Item> items = parsed.layout.items;
    std::uint32_t extraId = 0;
    if (options.extraExif) {
        // One above the highest id in use, so the new item cannot collide with another. extraId
        // stays 0 when no Exif is added, which the iref step tests later.
        for (const Item& item : items) extraId = std::max(extraId, item.id);
        ++extraId;
        items.push_back(Item{extraId, "Exif", "", "", *options.extraExif, 0});
    }
    if (options.derivedItem) {
        std::uint32_t id = extraId;
        for (const Item& item : items) id = std::max(id, item.id);
        items.push_back(Item{id + 1, "mime", "text/plain", "", "", 2});
    }
    if (options.ilocVersion == 0 && options.metadataInIdat) throw std::invalid_argument("version 0 has no idat");
    // With no offset field an extent's position can come only from the base, so there has to be a
    // base and nothing to tell a second extent from the first.
    if (options.offsetSize == 0 && (options.splitMetadata || options.baseOffsetSize == 0)) {
        throw std::invalid_argument("without offsets each item needs one extent at its base");
    }
    // Where each item goes: idat (method 1) or mdat, and its extents there.
    struct Placed {
        int method;
        std::uint64_t base;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> extents;  // relative to the data's region
    };
    std::string idat, mdat;
    std::vector<Placed> placed;
    for (const Item& item : items) {
        // Such an item takes its bytes from another, so it adds nothing to either region.
        if (item.constructionMethod == 2) {
            // Four bytes of the first item's data, by reference.
            placed.push_back(Placed{2, 0, {{0, 4}}});
            continue;
        }
        const bool inIdat = item.constructionMethod == 1 || (options.metadataInIdat && isMetadata(item));
        std::string& region = inIdat ? idat : mdat;
        Placed p{inIdat ? 1 : 0, 0, {}};
        // Taken before the item's bytes are appended, so it is the position they will have in the
        // region.
        const std::uint64_t start = region.size();
        // A 31-byte item starting at 100 becomes the extents (100, 15) and (115, 16). A single
        // byte is not split, since half of it would be an extent of length 0, which has a meaning
        // of its own.
        if (options.splitMetadata && isMetadata(item) && item.data.size() > 1) {
            const std::uint64_t half = item.data.size() / 2;
            p.extents = {{start, half}, {start + half, item.data.size() - half}};
        } else {
            p.extents = {{start, item.data.size()}};
        }
        region += item.data;
        placed.push_back(p);
    }
    if (options.ilocVersion == 0) {
        for (const Placed& p : placed) {
            if (p.method != 0) throw std::invalid_argument("version 0 knows only construction method 0");
        }
    }
    // Points the first Exif item at the start of the first image item stored in mdat, keeping the
    // Exif's own length. Its real bytes stay in their region with no item referring to them.
    if (options.exifOverImage) {
        std::size_t image = items.size(), exif = items.size();
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (items[i].type == "Exif" && exif == items.size()) exif = i;
            if (!isMetadata(items[i]) && placed[i].method == 0 && image == items.size()) image = i;
        }
        if (image == items.size() || exif == items.size()) throw std::invalid_argument("no image or no Exif to overlap");
        placed[exif] = Placed{0, 0, {{placed[image].extents.front().first, items[exif].data.size()}}};
    }
    // Finds the mdat item whose final extent starts furthest on; a tie goes to the later item. The
    // value placed.size() stands for none found.
    std::size_t last = placed.size();
    for (std::size_t i = 0; i < placed.size(); ++i) {
        if (placed[i].method == 0 && (last == placed.size() || placed[i].extents.back().first >= placed[last].extents.back().first)) last = i;
    }

    // `mdatData` is the file position of the first byte inside mdat. It changes the values written
    // but not the widths of their fields, so the box has the same size for any argument.
    const auto ilocBox = [&](std::uint64_t mdatData) {
        const unsigned idSize = options.ilocVersion < 2 ? 2 : 4;
        std::string payload = encoded(static_cast<std::uint64_t>(options.ilocVersion) << 24, 4);
        payload += static_cast<char>(options.offsetSize << 4 | options.lengthSize);
        payload += static_cast<char>(options.baseOffsetSize << 4 | (options.ilocVersion > 0 ? options.indexSize : 0));
        payload += encoded(items.size(), idSize);
        for (std::size_t i = 0; i < items.size(); ++i) {
            const Placed& p = placed[i];
            // Only mdat positions are turned into file positions; those in idat stay relative to
            // its payload.
            const std::uint64_t region = p.method == 0 ? mdatData : 0;
            // With mdat data at 1000 and extents at 100 and 115, the base is 1100 and the offsets
            // below become 0 and 15. Without a base field they are written in full, as 1100 and
            // 1115.
            const std::uint64_t base = options.baseOffsetSize > 0 ? region + p.extents.front().first : 0;
            payload += encoded(items[i].id, idSize);
            if (options.ilocVersion > 0) payload += encoded(static_cast<std::uint64_t>(p.method), 2);
            payload += encoded(0, 2) + encoded(base, options.baseOffsetSize) + encoded(p.extents.size(), 2);
            for (const auto& [offset, length] : p.extents) {
                if (options.ilocVersion > 0) payload += encoded(p.method == 2 ? 1 : 0, options.indexSize);
                // Comparing with the last extent's offset keeps the first half of a split item at
                // its real length. The length 0 written for the other half means up to the end.
                const bool toEnd = options.lastExtentToEnd && i == last && offset == p.extents.back().first;
                const std::uint64_t at = p.method == 2 ? 0 : region + offset - base;
                payload += encoded(at, options.offsetSize) + encoded(toEnd ? 0 : length, options.lengthSize);
            }
        }
        return box("iloc", payload);
    };
    const auto metaBox = [&](std::uint64_t mdatData) {
        std::string payload = encoded(0, 4);
        bool idatWritten = false;
        // Follows the original order of children, so boxes that are not rebuilt keep their place
        // and bytes.
        for (const Box& child : parsed.metaChildren) {
            const std::string original = file.substr(child.begin, child.end - child.begin);
            if (child.type == "iinf") {
                std::string entries;
                for (const Item& item : items) entries += infeBox(item, options.infeVersion);
                payload += box("iinf", encoded(0, 4) + encoded(items.size(), 2) + entries);
            } else if (child.type == "iloc") {
                payload += ilocBox(mdatData);
                // The new idat goes after iloc unless an old idat came earlier, in which case it
                // replaced that one. The flag keeps a later old idat from being followed by a
                // second copy.
                if (!idatWritten && !idat.empty()) payload += box("idat", idat);
                idatWritten = true;
            } else if (child.type == "idat") {
                if (!idatWritten && !idat.empty()) payload += box("idat", idat);
                idatWritten = true;
            } else if (child.type == "iref" && extraId != 0) {
                // Links the added Exif item to the primary item as its description: from id, a
                // count of 1, to id, all in 16 bits.
                const std::string reference = box("cdsc", encoded(extraId, 2) + encoded(1, 2) + encoded(parsed.primary, 2));
                // Drops the old 8-byte header and keeps the rest, since box() writes a new size
                // that includes the added reference.
                payload += box("iref", original.substr(8) + reference);
            } else {
                payload += original;
            }
        }
        return box("meta", payload);
    };
    const std::string mdatBox = box("mdat", mdat);
    const std::string trailing = options.trailingBox.empty() ? std::string() : box(options.trailingBox, std::string(16, '\0'));
    if (options.mediaDataFirst) {
        // With mdat ahead of meta, its data starts right after ftyp and the 8-byte mdat header,
        // whatever meta's size.
        const std::uint64_t mdatData = parsed.ftyp.size() + 8;
        return parsed.ftyp + mdatBox + metaBox(mdatData) + trailing;
    }
    // Here mdat's position depends on the size of meta, which holds that position. A trial build
    // with 0 gives the size, and the second build has the same one: with 24 bytes of ftyp and 400
    // of meta, the data starts at 432.
    const std::uint64_t metaSize = metaBox(0).size();
    return parsed.ftyp + metaBox(parsed.ftyp.size() + metaSize + 8) + mdatBox + trailing;
}

}  // namespace kestrum::testing
