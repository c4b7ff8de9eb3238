/*
 * Finds the Exif and XMP metadata of a HEIF file and plans the byte edits that take location data
 * out of it. The boxes are parsed into a Heif; reading turns that into blocks, and stripping turns
 * each metadata item that must differ into a Change. When all new data has the old size it is
 * overwritten in place. Otherwise Relocation rebuilds the meta box and recalculates item offsets,
 * because those are positions that shift with any change of size. Pieces and splices hold
 * positions in the old data; new positions come from mapping them.
 */
#include "conversion/metadata/heif_metadata_items.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "conversion/metadata/byte_reader.h"
#include "conversion/metadata/byte_writer.h"
#include "conversion/metadata/heif_item_locations.h"
#include "conversion/metadata/isobmff_box.h"
#include "conversion/metadata/metadata_rewrite_error.h"
#include "conversion/metadata/tiff_structure.h"
#include "conversion/metadata/xmp_packet.h"
#include "conversion/metadata/zlib_stream.h"

namespace kestrum {

namespace {

constexpr std::array<std::string_view, 11> kBrands{"heic", "heix", "heim", "heis", "hevc", "hevx",
                                                   "mif1", "msf1", "mif2", "avif", "avis"};
constexpr std::string_view kXmpContentType = "application/rdf+xml";
// The extended types of top-level "uuid" boxes that hold an XMP packet, and a
// content-credentials manifest.
constexpr std::string_view kXmpUuid{"\xBE\x7A\xCF\xCB\x97\xA9\x42\xE8\x9C\x71\x99\x94\x91\xE3\xAF\xAC", 16};
constexpr std::string_view kManifestUuid{"\xD8\xFE\xC3\xD6\x1B\x0E\x48\x3C\x92\x97\x58\x28\x87\x7E\xC4\x81", 16};
// 64 MiB, the limit both for an item's gathered extents and for the output asked of inflate.
constexpr std::size_t kMaxItemData = 64u << 20;

enum class MetadataType { exif, xmp, other };

struct ItemInfo {
    std::uint32_t id = 0;
    std::string type;
    std::string contentType;
    std::string contentEncoding;
    std::size_t box = 0;  // index among the "iinf" children
    // An empty type comes from "infe" versions 0 and 1, which have no item type, so there the
    // content type alone decides. A "mime" item with another content type is not metadata here.
    MetadataType metadata() const {
        if (type == "Exif") return MetadataType::exif;
        if ((type == "mime" || type.empty()) && contentType == kXmpContentType) return MetadataType::xmp;
        return MetadataType::other;
    }
};

// The parts of a HEIF file this code reads and writes.
struct Heif {
    std::vector<IsobmffBox> top;
    std::vector<IsobmffBox> xmpBoxes;        // top-level "uuid" boxes with XMP
    std::vector<IsobmffBox> manifests;       // top-level "uuid" boxes with content credentials
    std::optional<std::uint64_t> brokenAt;  // a top-level box that breaks off
    std::optional<IsobmffBox> meta;
    // Kept so that buildMeta can write the same version and flags back.
    std::uint32_t metaVersionFlags = 0;
    std::vector<IsobmffBox> metaChildren;
    std::optional<std::uint32_t> primary;
    std::vector<ItemInfo> infos;
    std::uint32_t iinfVersionFlags = 0;
    // Holds all children of "iinf", including those that are not "infe", so that ItemInfo::box can
    // index it directly.
    std::vector<IsobmffBox> infeBoxes;
    HeifItemLocations locations;
    std::optional<IsobmffBox> idat;
};

// The span is cut at the box's end, so the four bytes cannot come from the box after it.
std::uint32_t versionFlags(std::span<const std::uint8_t> file, const IsobmffBox& box) {
    return ByteReader::u32At(file.subspan(0, box.end()), box.payload(), ByteOrder::bigEndian);
}

std::span<const std::uint8_t> payloadOf(std::span<const std::uint8_t> file, const IsobmffBox& box) {
    return file.subspan(box.payload(), box.payloadSize());
}

ItemInfo parseInfe(std::span<const std::uint8_t> file, const IsobmffBox& box) {
    ByteReader reader(payloadOf(file, box));
    const std::uint8_t version = static_cast<std::uint8_t>(reader.u32() >> 24);
    ItemInfo info;
    // Trailing texts may be absent and then read as empty, but a text that has begun must still
    // end in a NUL.
    const auto optionalText = [&]() -> std::string {
        return reader.atEnd() ? std::string() : std::string(reader.nulTerminated());
    };
    // These versions leave type empty, which makes metadata() go by the content type.
    if (version < 2) {
        info.id = reader.u16();
        reader.u16();  // protection
        reader.nulTerminated();  // name
        info.contentType = std::string(reader.nulTerminated());
        info.contentEncoding = optionalText();
        return info;
    }
    // Version 2 has a 16-bit id; later versions are read with a 32-bit one.
    info.id = version == 2 ? reader.u16() : reader.u32();
    reader.u16();
    info.type = std::string(asText(reader.bytes(4)));
    // Read only to move the reader on to the content type.
    optionalText();  // name
    if (info.type == "mime") {
        info.contentType = optionalText();
        info.contentEncoding = optionalText();
    }
    return info;
}

Heif parse(std::span<const std::uint8_t> file) {
    Heif heif;
    std::uint64_t position = 0;
    while (position < file.size()) {
        // A box that cannot be read ends the walk but not the parse, so the boxes before it stay
        // usable. The position is kept: read reports the rest of the file from there, and
        // stripLocation refuses the file.
        try {
            heif.top.push_back(IsobmffBox::at(file, position, file.size()));
        } catch (const MalformedData&) {
            heif.brokenAt = position;
            break;
        }
        position = heif.top.back().end();
    }
    if (heif.top.empty() || heif.top.front().type != "ftyp") throw MalformedData("no ftyp first");
    for (const IsobmffBox& box : heif.top) {
        if (box.type != "uuid") continue;
        // The payload of a "uuid" box starts after its 16-byte extended type, so that type is
        // found just before it.
        const std::string_view extendedType = asText(file.subspan(box.payload() - 16, 16));
        if (extendedType == kXmpUuid) heif.xmpBoxes.push_back(box);
        if (extendedType == kManifestUuid) heif.manifests.push_back(box);
    }
    for (const IsobmffBox& box : heif.top) {
        if (box.type != "meta") continue;
        // One meta box is assumed from here on: Relocation replaces a single range and resolves
        // ids in a single item table.
        if (heif.meta) throw MalformedData("two meta boxes");
        heif.meta = box;
    }
    // Without a meta box there are no items, but XMP and manifest boxes at the top level have
    // already been collected.
    if (!heif.meta) return heif;
    heif.metaVersionFlags = versionFlags(file, *heif.meta);
    // The children start 4 bytes into the payload, after the version and flags.
    heif.metaChildren = IsobmffBox::children(file, heif.meta->payload() + 4, heif.meta->end());
    bool locationsSeen = false, infoSeen = false;
    for (const IsobmffBox& child : heif.metaChildren) {
        if (child.type == "pitm") {
            ByteReader reader(payloadOf(file, child));
            const std::uint8_t version = static_cast<std::uint8_t>(reader.u32() >> 24);
            heif.primary = version == 0 ? reader.u16() : reader.u32();
        } else if (child.type == "iinf") {
            if (infoSeen) throw MalformedData("two iinf boxes");
            infoSeen = true;
            ByteReader reader(payloadOf(file, child));
            heif.iinfVersionFlags = reader.u32();
            // The stored count is read only to step over it; the entries are found by walking the
            // boxes. They start 6 bytes into the payload in version 0 and 8 bytes in later ones.
            if ((heif.iinfVersionFlags >> 24) == 0) reader.u16();
            else reader.u32();
            heif.infeBoxes = IsobmffBox::children(file, child.payload() + reader.position(), child.end());
            for (std::size_t i = 0; i < heif.infeBoxes.size(); ++i) {
                if (heif.infeBoxes[i].type != "infe") continue;
                ItemInfo info = parseInfe(file, heif.infeBoxes[i]);
                // The index counts all children, not just "infe" ones, because rebuiltIinf looks
                // entries up by it.
                info.box = i;
                heif.infos.push_back(std::move(info));
            }
        } else if (child.type == "iloc") {
            if (locationsSeen) throw MalformedData("two iloc boxes");
            locationsSeen = true;
            heif.locations = HeifItemLocations::parse(payloadOf(file, child));
        } else if (child.type == "idat") {
            if (heif.idat) throw MalformedData("two idat boxes");
            heif.idat = child;
        }
    }
    // Ids must be unique because locationOf stops at the first match and changes are matched to
    // locations by id alone.
    std::set<std::uint32_t> ids;
    for (const auto& item : heif.locations.items) {
        if (!ids.insert(item.id).second) throw MalformedData("an item located twice");
    }
    return heif;
}

const HeifItemLocations::Item* locationOf(const Heif& heif, std::uint32_t id) {
    for (const auto& item : heif.locations.items) {
        if (item.id == id) return &item;
    }
    return nullptr;
}

// One extent of an item in file coordinates.
struct Piece {
    std::uint64_t begin;
    std::uint64_t length;
    std::uint64_t end() const { return begin + length; }
};

// Where an item's data lies in this file; none for data built from other items, in
// another file, or out of bounds.
std::optional<std::vector<Piece>> piecesOf(const Heif& heif, const HeifItemLocations::Item& item,
                                           std::uint64_t fileSize) {
    // Construction method 2 builds on other items, so its offsets are not positions in the file or
    // in "idat".
    if (item.dataReferenceIndex != 0 || item.constructionMethod > 1) return std::nullopt;
    std::uint64_t regionBegin = 0, regionSize = fileSize;
    if (item.constructionMethod == 1) {
        if (!heif.idat) return std::nullopt;
        regionBegin = heif.idat->payload();
        regionSize = heif.idat->payloadSize();
    }
    std::vector<Piece> pieces;
    for (const auto& extent : item.extents) {
        // Offsets count from the start of the region, and the region's own start is added last.
        // With "idat" data at 5000, a base of 100 and an offset of 200 give a piece at 5300.
        const std::uint64_t at = item.baseOffset + extent.offset;
        // The first test catches a sum that wrapped past 64 bits. The second must come before the
        // subtraction below, which would wrap for a start beyond the region.
        if (at < item.baseOffset || at > regionSize) return std::nullopt;
        // A length of 0 runs to the region's end: starting at 300 in a region of 1000 bytes, it
        // becomes 700.
        const std::uint64_t length = extent.length == 0 ? regionSize - at : extent.length;
        if (!fitsWithin(at, length, regionSize)) return std::nullopt;
        pieces.push_back(Piece{regionBegin + at, length});
    }
    return pieces;
}

// Joins the extents in their listed order. The pieces must come from piecesOf, which has checked
// their bounds; data over kMaxItemData gives none.
std::optional<std::vector<std::uint8_t>> dataOf(std::span<const std::uint8_t> file, const std::vector<Piece>& pieces) {
    std::vector<std::uint8_t> data;
    for (const Piece& piece : pieces) {
        // Checked before copying, since several extents may name the same bytes and add up to more
        // than the file holds.
        if (data.size() + piece.length > kMaxItemData) return std::nullopt;
        const auto run = file.subspan(piece.begin, piece.length);
        data.insert(data.end(), run.begin(), run.end());
    }
    return data;
}

// An Exif item: a 4-byte offset, then the TIFF structure that far after it.
std::optional<std::size_t> tiffStart(std::span<const std::uint8_t> data) {
    if (data.size() < 4) return std::nullopt;
    // The sum is made in 64 bits, because an offset of 0xFFFFFFFF would wrap to 3 in 32. An offset
    // of 6 puts the TIFF structure at byte 10.
    const std::uint64_t start = 4ull + ByteReader::u32At(data, 0, ByteOrder::bigEndian);
    if (start > data.size()) return std::nullopt;
    return static_cast<std::size_t>(start);
}

// The XMP packet of an item: plain, or deflated.
std::optional<std::vector<std::uint8_t>> xmpText(const ItemInfo& info, std::span<const std::uint8_t> data) {
    if (info.contentEncoding.empty()) return std::vector<std::uint8_t>(data.begin(), data.end());
    // Any other encoding gives no text, which blockOf reports as unparsed and changeOf answers by
    // removing the item.
    if (info.contentEncoding == "deflate") return ZlibStream::inflate(data, kMaxItemData);
    return std::nullopt;
}

// Describes one metadata item for read. The block starts out as unparsed and is returned that way
// from each step that fails, so a caller can tell "no location found" from "could not look". With
// several extents, offset is where the first begins and length is the sum of all, so the two need
// not describe one continuous range.
MetadataBlock blockOf(const Heif& heif, std::span<const std::uint8_t> file, const ItemInfo& info) {
    MetadataBlock block{info.metadata() == MetadataType::exif ? MetadataBlockKind::exif : MetadataBlockKind::xmp, 0, 0,
                        false, false};
    const auto* location = locationOf(heif, info.id);
    if (!location) {
        block.parsed = true;  // an item without data holds nothing
        return block;
    }
    const auto pieces = piecesOf(heif, *location, file.size());
    if (!pieces) return block;
    if (!pieces->empty()) block.offset = pieces->front().begin;
    const auto data = dataOf(file, *pieces);
    if (!data) return block;
    block.length = data->size();
    if (info.metadata() == MetadataType::exif) {
        const auto start = tiffStart(*data);
        if (!start) return block;
        block.parsed = true;
        // One inner block with a location marks the whole item, while one unparsed inner block is
        // enough to make the item unparsed.
        for (const MetadataBlock& inner : TiffStructure::read(std::span(*data).subspan(*start))) {
            block.carriesLocation = block.carriesLocation || inner.carriesLocation;
            block.parsed = block.parsed && inner.parsed;
        }
        return block;
    }
    const auto text = xmpText(info, *data);
    const auto summary = text ? XmpPacket::read(asText(*text)) : std::nullopt;
    block.parsed = summary.has_value();
    block.carriesLocation = summary && summary->carriesLocation;
    return block;
}

// What becomes of one metadata item.
struct Change {
    std::uint32_t id = 0;
    bool remove = false;
    std::vector<std::uint8_t> data;  // the new data, unless removed
    std::vector<Piece> pieces;       // where the old data is
    bool inIdat = false;
};

// The change a metadata item needs; none when it stays as it is.
std::optional<Change> changeOf(const Heif& heif, std::span<const std::uint8_t> file, const ItemInfo& info) {
    const auto* location = locationOf(heif, info.id);
    // An item without a location entry has no bytes to change.
    if (!location) return std::nullopt;
    const auto pieces = piecesOf(heif, *location, file.size());
    if (!pieces) throw MetadataRewriteError::cannotRewrite("a metadata item's data is not in this file");
    Change change{info.id, false, {}, *pieces, location->constructionMethod == 1};
    const auto data = dataOf(file, *pieces);
    // Data too large to gather cannot be searched for a location, so the item is dropped whole.
    if (!data) {
        change.remove = true;
        return change;
    }
    if (info.metadata() == MetadataType::exif) {
        const auto start = tiffStart(*data);
        if (!start) {
            change.remove = true;
            return change;
        }
        try {
            const auto tiff = std::span(*data).subspan(*start);
            const ByteEdits edits = TiffStructure::stripLocation(tiff);
            if (edits.empty()) return std::nullopt;
            // What precedes the TIFF structure, its 4-byte offset included, is kept as it was. The
            // structure still starts at the same distance, so that offset stays right.
            change.data.assign(data->begin(), data->begin() + static_cast<std::ptrdiff_t>(*start));
            const auto stripped = edits.appliedTo(tiff);
            change.data.insert(change.data.end(), stripped.begin(), stripped.end());
        } catch (const MetadataRewriteError&) {
            change.remove = true;
        }
        return change;
    }
    const auto text = xmpText(info, *data);
    const auto packet = text ? XmpPacket::withoutLocation(asText(*text)) : std::nullopt;
    // Covers an unknown encoding, a failed inflate and a packet that cannot be parsed alike: the
    // item is removed.
    if (!packet) {
        change.remove = true;
        return change;
    }
    // The texts are compared, not the stored bytes, so a deflated packet that needs no change is
    // not encoded again.
    if (*packet == asText(*text)) return std::nullopt;
    if (info.contentEncoding.empty()) change.data.assign(packet->begin(), packet->end());
    else change.data = ZlibStream::stored(asBytes(*packet));
    return change;
}

std::uint64_t totalLength(const std::vector<Piece>& pieces) {
    std::uint64_t total = 0;
    for (const Piece& piece : pieces) total += piece.length;
    return total;
}

// Ranges are half open, so [100, 200) and [200, 250) only touch. An empty piece overlaps nothing.
bool overlaps(const Piece& a, const Piece& b) {
    return a.length > 0 && b.length > 0 && a.begin < b.end() && b.begin < a.end();
}

// Throws when a changed item shares bytes with another item, or its bytes lie where
// they cannot be edited (in ftyp, or in meta outside idat).
void checkPlacement(const Heif& heif, std::span<const std::uint8_t> file, const std::vector<Change>& changes) {
    std::vector<std::pair<std::uint32_t, Piece>> all;
    for (const auto& item : heif.locations.items) {
        const auto pieces = piecesOf(heif, item, file.size());
        // An item whose data lies elsewhere or out of bounds has no known bytes to share.
        if (!pieces) continue;
        for (const Piece& piece : *pieces) all.emplace_back(item.id, piece);
    }
    for (const Change& change : changes) {
        for (const Piece& piece : change.pieces) {
            for (const auto& [id, other] : all) {
                // An item's own pieces are left out here and compared with one another further
                // down.
                if (id != change.id && overlaps(piece, other)) {
                    throw MetadataRewriteError::cannotRewrite("a metadata item shares bytes with another item");
                }
            }
            // piecesOf has already held these pieces within "idat". The search below would refuse
            // them, as "idat" lies inside the meta box.
            if (change.inIdat) continue;
            const auto box = std::find_if(heif.top.begin(), heif.top.end(), [&](const IsobmffBox& b) {
                // A piece must lie within the payload of one box. Relocation::edits uses the same
                // test to find the box whose size field has to change.
                return piece.begin >= b.payload() && piece.end() <= b.end();
            });
            if (box == heif.top.end() || box->type == "ftyp" || box->type == "meta") {
                throw MetadataRewriteError::cannotRewrite("a metadata item lies outside the media data");
            }
        }
        for (std::size_t i = 0; i < change.pieces.size(); ++i) {
            for (std::size_t j = i + 1; j < change.pieces.size(); ++j) {
                if (overlaps(change.pieces[i], change.pieces[j])) {
                    throw MetadataRewriteError::cannotRewrite("a metadata item's extents overlap");
                }
            }
        }
    }
}

// A range of the old file (or of idat) replaced by new bytes.
struct Splice {
    std::uint64_t begin;
    std::uint64_t end;
    std::uint64_t newLength;
    // Signed, because new data may be shorter: 300 bytes replaced by 250 give -50.
    std::int64_t delta() const { return static_cast<std::int64_t>(newLength) - static_cast<std::int64_t>(end - begin); }
};

// Where an old position is after the splices; none inside a splice.
std::optional<std::uint64_t> mapped(const std::vector<Splice>& splices, std::uint64_t position) {
    std::int64_t shift = 0;
    for (const Splice& splice : splices) {
        // Only splices that end at or before the position move it. With [100, 200) replaced by 50
        // bytes, position 200 becomes 150, 99 stays, and 100 to 199 have no new place.
        if (splice.end <= position) shift += splice.delta();
        else if (splice.begin <= position) return std::nullopt;
    }
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(position) + shift);
}

// Where a splice's new bytes start.
std::uint64_t mappedStart(const std::vector<Splice>& splices, const Splice& target) {
    std::int64_t shift = 0;
    for (const Splice& splice : splices) {
        // The target is left out by its address, because an empty splice ends where it begins and
        // would otherwise shift itself. The target must therefore be an element of this very list,
        // as spliceAt returns it. After [100, 200) shrinks to 50 bytes, a splice at 300 starts at
        // 250.
        if (splice.end <= target.begin && &splice != &target) shift += splice.delta();
    }
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(target.begin) + shift);
}

std::vector<std::uint8_t> withHeader(std::string_view type, const std::vector<std::uint8_t>& payload) {
    std::vector<std::uint8_t> out = IsobmffBox::header(type, payload.size());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Copies the references between items without the removed ones. Ids are 16 bits wide in version 0
// and 32 bits otherwise, and the output keeps that width because the flags are written back
// unchanged.
std::vector<std::uint8_t> rebuiltIref(std::span<const std::uint8_t> file, const IsobmffBox& box,
                                      const std::set<std::uint32_t>& removed) {
    const std::uint32_t flags = versionFlags(file, box);
    const bool wide = (flags >> 24) != 0;
    ByteWriter payload;
    payload.u32(flags);
    for (const IsobmffBox& reference : IsobmffBox::children(file, box.payload() + 4, box.end())) {
        ByteReader reader(payloadOf(file, reference));
        const std::uint32_t from = wide ? reader.u32() : reader.u16();
        const std::uint16_t count = reader.u16();
        std::vector<std::uint32_t> to;
        for (std::uint16_t i = 0; i < count; ++i) {
            const std::uint32_t id = wide ? reader.u32() : reader.u16();
            if (!removed.contains(id)) to.push_back(id);
        }
        // A reference goes when its source is removed or no target is left. If item 5 is removed,
        // one from 5 to 1 disappears, while one from 1 to 5 and 6 stays with 6 alone and a count
        // of 1.
        if (removed.contains(from) || to.empty()) continue;
        ByteWriter entry;
        if (wide) entry.u32(from);
        else entry.u16(static_cast<std::uint16_t>(from));
        entry.u16(static_cast<std::uint16_t>(to.size()));
        for (std::uint32_t id : to) {
            if (wide) entry.u32(id);
            else entry.u16(static_cast<std::uint16_t>(id));
        }
        payload.append(withHeader(reference.type, entry.bytes()));
    }
    return withHeader("iref", payload.bytes());
}

// Drops the property associations of removed items and counts the rest anew. Kept entries are
// copied byte for byte, so only their length has to be understood.
std::vector<std::uint8_t> rebuiltIpma(std::span<const std::uint8_t> file, const IsobmffBox& box,
                                      const std::set<std::uint32_t>& removed) {
    ByteReader reader(payloadOf(file, box));
    const std::uint32_t flags = reader.u32();
    const bool wideId = (flags >> 24) >= 1;
    // The lowest flag bit makes each association 2 bytes instead of 1, so three associations take
    // 6 bytes or 3.
    const unsigned associationSize = (flags & 1) ? 2 : 1;
    const std::uint32_t count = reader.u32();
    ByteWriter entries;
    std::uint32_t kept = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t begin = reader.position();
        const std::uint32_t id = wideId ? reader.u32() : reader.u16();
        const std::uint8_t associations = reader.u8();
        reader.skip(std::uint64_t{associations} * associationSize);
        if (removed.contains(id)) continue;
        entries.append(payloadOf(file, box).subspan(begin, reader.position() - begin));
        ++kept;
    }
    ByteWriter payload;
    payload.u32(flags);
    payload.u32(kept);
    payload.append(entries.bytes());
    return withHeader("ipma", payload.bytes());
}

std::vector<std::uint8_t> rebuiltIprp(std::span<const std::uint8_t> file, const IsobmffBox& box,
                                      const std::set<std::uint32_t>& removed) {
    ByteWriter payload;
    for (const IsobmffBox& child : IsobmffBox::children(file, box.payload(), box.end())) {
        if (child.type == "ipma") payload.append(rebuiltIpma(file, child, removed));
        else payload.append(file.subspan(child.offset, child.size));
    }
    return withHeader("iprp", payload.bytes());
}

std::vector<std::uint8_t> rebuiltIinf(std::span<const std::uint8_t> file, const Heif& heif,
                                      const std::set<std::uint32_t>& removed) {
    ByteWriter payload;
    payload.u32(heif.iinfVersionFlags);
    std::vector<const IsobmffBox*> kept;
    for (std::size_t i = 0; i < heif.infeBoxes.size(); ++i) {
        const auto info = std::find_if(heif.infos.begin(), heif.infos.end(), [&](const ItemInfo& it) { return it.box == i; });
        // A child that is not "infe" has no ItemInfo, so the search finds nothing and the child is
        // kept.
        if (info != heif.infos.end() && removed.contains(info->id)) continue;
        kept.push_back(&heif.infeBoxes[i]);
    }
    if ((heif.iinfVersionFlags >> 24) == 0) payload.u16(static_cast<std::uint16_t>(kept.size()));
    else payload.u32(static_cast<std::uint32_t>(kept.size()));
    for (const IsobmffBox* box : kept) payload.append(file.subspan(box->offset, box->size));
    return withHeader("iinf", payload.bytes());
}

// Works out the edits for changes that alter sizes or remove items. The constructor notes the
// removed ids; run then checks the layout, turns changes into splices, sizes the new meta box and
// maps the item positions through it all. It keeps references to the Heif and the changes and a
// view of the file, so these must outlive it.
class Relocation {
public:
    Relocation(std::span<const std::uint8_t> file, const Heif& heif, const std::vector<Change>& changes)
        : file_(file), heif_(heif), changes_(changes) {
        for (const Change& change : changes) {
            if (change.remove) removed_.insert(change.id);
        }
    }

    ByteEdits run() {
        checkLayout();
        collectSplices();
        HeifItemLocations locations = heif_.locations;
        // An offset size of 0 leaves positions to the base offset alone. newItems clears that base
        // and puts the full position in the extent's offset, which therefore needs a field.
        if (locations.offsetSize == 0) locations.offsetSize = 4;
        for (int attempt = 0; attempt < 3; ++attempt) {
            // The size of the new meta box depends on the items and the field sizes, not
            // on the values: size it with the items in place, then move them.
            locations.items = newItems(fileSplices_);
            const std::uint64_t metaSize = buildMeta(locations).size();
            std::vector<Splice> fileSplices = fileSplices_;
            // The meta box counts as one more splice, since its own change of size moves the media
            // data behind it. If it shrinks from 500 to 460 bytes, an item after it at 1000 moves
            // to 960.
            fileSplices.push_back(Splice{heif_.meta->offset, heif_.meta->end(), metaSize});
            std::sort(fileSplices.begin(), fileSplices.end(), [](const Splice& a, const Splice& b) { return a.begin < b.begin; });
            locations.items = newItems(fileSplices);
            if (locations.fitsFields()) return edits(locations);
            // Wider fields make the location box larger, and with it the meta box, so the next
            // attempt has to size and map everything again instead of reusing these positions.
            locations.offsetSize = 8;
            locations.lengthSize = 8;
            if (locations.baseOffsetSize != 0) locations.baseOffsetSize = 8;
        }
        throw MetadataRewriteError::cannotRewrite("item offsets do not fit");
    }

private:
    void checkLayout() const {
        for (const IsobmffBox& box : heif_.top) {
            // Other boxes may hold file offsets that nothing here would update. This also refuses
            // "uuid" boxes, so a file with a top-level XMP box never gets through a relocation.
            if (box.type != "ftyp" && box.type != "meta" && box.type != "mdat" && box.type != "free" && box.type != "skip") {
                throw MetadataRewriteError::cannotRewrite("a top-level box that may hold offsets");
            }
        }
        for (const auto& item : heif_.locations.items) {
            if (item.dataReferenceIndex != 0) continue;
            if (item.constructionMethod > 1) throw MetadataRewriteError::cannotRewrite("an item built from other items");
            for (const auto& extent : item.extents) {
                // Such an extent takes its length from the size of the file or of "idat", which
                // the splices change.
                if (extent.length == 0) throw MetadataRewriteError::cannotRewrite("an extent that runs to the end");
            }
        }
        // Removing the primary item would leave "pitm", which is copied unchanged, naming an item
        // that is gone.
        if (heif_.primary && removed_.contains(*heif_.primary)) {
            throw MetadataRewriteError::cannotRewrite("the primary item is metadata that cannot be parsed");
        }
        if (!removed_.empty()) {
            for (const IsobmffBox& child : heif_.metaChildren) {
                // Group boxes are copied as they are, so a group could go on naming a removed
                // item.
                if (child.type == "grpl") throw MetadataRewriteError::cannotRewrite("item groups would lose a member");
            }
        }
    }

    void collectSplices() {
        for (const Change& change : changes_) {
            for (std::size_t i = 0; i < change.pieces.size(); ++i) {
                const Piece& piece = change.pieces[i];
                // All the new data goes where the first extent was and the other extents shrink to
                // nothing. With extents of 300 and 200 bytes and 450 new bytes, the splices are
                // 300 to 450 and 200 to 0.
                const std::uint64_t newLength = (i == 0 && !change.remove) ? change.data.size() : 0;
                if (change.inIdat) {
                    // Splices in "idat" count from the start of its payload, as the item offsets
                    // with construction method 1 do.
                    const std::uint64_t begin = piece.begin - heif_.idat->payload();
                    idatSplices_.push_back(Splice{begin, begin + piece.length, newLength});
                } else {
                    fileSplices_.push_back(Splice{piece.begin, piece.end(), newLength});
                }
            }
            // newItems and newDataAt take the first piece of a change that is not a removal, so
            // there has to be one.
            if (change.pieces.empty() && !change.remove) {
                throw MetadataRewriteError::cannotRewrite("a metadata item without extents");
            }
        }
        // splicedIdat walks these in order. The file splices are sorted in run, once the meta box
        // has joined them.
        std::sort(idatSplices_.begin(), idatSplices_.end(), [](const Splice& a, const Splice& b) { return a.begin < b.begin; });
    }

    const Change* changeFor(std::uint32_t id) const {
        for (const Change& change : changes_) {
            if (change.id == id) return &change;
        }
        return nullptr;
    }

    // The splice must exist, as the search result is not checked; collectSplices makes one for
    // each piece. The result refers into the list passed in, which mappedStart depends on.
    const Splice& spliceAt(const std::vector<Splice>& splices, std::uint64_t begin) const {
        return *std::find_if(splices.begin(), splices.end(), [&](const Splice& s) { return s.begin == begin; });
    }

    // Lists the items as they will be after the splices, without the removed ones. Items in
    // another file are copied untouched, since nothing moves there.
    std::vector<HeifItemLocations::Item> newItems(const std::vector<Splice>& fileSplices) const {
        std::vector<HeifItemLocations::Item> items;
        for (const auto& item : heif_.locations.items) {
            if (removed_.contains(item.id)) continue;
            if (item.dataReferenceIndex != 0) {
                items.push_back(item);
                continue;
            }
            const bool inIdat = item.constructionMethod == 1;
            const auto& splices = inIdat ? idatSplices_ : fileSplices;
            HeifItemLocations::Item moved = item;
            // The base is folded into each extent's offset: base 1000 and offset 20 become base 0
            // and offset 1020. A base of 0 fits whatever field size is in use.
            moved.baseOffset = 0;
            const Change* change = changeFor(item.id);
            if (change) {
                const std::uint64_t first = change->pieces.front().begin - (inIdat ? heif_.idat->payload() : 0);
                // The first extent serves as the pattern, so its index is kept; the single extent
                // left then covers all the new data.
                HeifItemLocations::Extent extent = item.extents.front();
                extent.offset = mappedStart(splices, spliceAt(splices, first));
                extent.length = change->data.size();
                moved.extents = {extent};
            } else {
                for (auto& extent : moved.extents) {
                    // Uses the old item's base, because the copy's has just been cleared. Only the
                    // start is mapped; the length of an unchanged item stays.
                    const auto position = mapped(splices, item.baseOffset + extent.offset);
                    if (!position) throw MetadataRewriteError::cannotRewrite("an item lies inside rewritten bytes");
                    extent.offset = *position;
                }
            }
            items.push_back(std::move(moved));
        }
        return items;
    }

    // Writes the meta box with its children in their old order, and copies those that need no
    // change byte for byte. The result's size does not depend on the offsets in the locations, so
    // run can call this once to measure and edits again to write.
    std::vector<std::uint8_t> buildMeta(const HeifItemLocations& locations) const {
        ByteWriter payload;
        payload.u32(heif_.metaVersionFlags);
        for (const IsobmffBox& child : heif_.metaChildren) {
            if (child.type == "iloc") payload.append(locations.box());
            else if (child.type == "iinf" && !removed_.empty()) payload.append(rebuiltIinf(file_, heif_, removed_));
            else if (child.type == "iref" && !removed_.empty()) payload.append(rebuiltIref(file_, child, removed_));
            else if (child.type == "iprp" && !removed_.empty()) payload.append(rebuiltIprp(file_, child, removed_));
            else if (child.type == "idat" && !idatSplices_.empty()) payload.append(withHeader("idat", splicedIdat()));
            else payload.append(file_.subspan(child.offset, child.size));
        }
        return withHeader("meta", payload.bytes());
    }

    std::vector<std::uint8_t> splicedIdat() const {
        const auto idat = payloadOf(file_, *heif_.idat);
        std::vector<std::uint8_t> out;
        std::uint64_t position = 0;
        for (const Splice& splice : idatSplices_) {
            // Comes before the copy, which would otherwise get a range whose end lies before its
            // start.
            if (splice.begin < position) throw MetadataRewriteError::cannotRewrite("metadata items overlap");
            out.insert(out.end(), idat.begin() + static_cast<std::ptrdiff_t>(position),
                       idat.begin() + static_cast<std::ptrdiff_t>(splice.begin));
            // newDataAt works with file positions, so the start of "idat" is added back. Later
            // extents and removed items find no data there, and their old bytes are simply left
            // out.
            if (const auto* data = newDataAt(splice.begin + heif_.idat->payload())) out.insert(out.end(), data->begin(), data->end());
            position = splice.end;
        }
        out.insert(out.end(), idat.begin() + static_cast<std::ptrdiff_t>(position), idat.end());
        return out;
    }

    // The new data that starts at an old file position (a changed item's first extent).
    const std::vector<std::uint8_t>* newDataAt(std::uint64_t filePosition) const {
        for (const Change& change : changes_) {
            if (!change.remove && change.pieces.front().begin == filePosition) return &change.data;
        }
        return nullptr;
    }

    ByteEdits edits(const HeifItemLocations& locations) const {
        ByteEdits edits;
        edits.replace(heif_.meta->offset, heif_.meta->size, buildMeta(locations));
        // Changes are summed by box first, so a box with several splices has its size field
        // written once, with the total.
        std::map<std::size_t, std::int64_t> growth;  // top-level box -> size change
        for (const Splice& splice : fileSplices_) {
            const auto* data = newDataAt(splice.begin);
            edits.replace(splice.begin, splice.end - splice.begin,
                          data && splice.newLength > 0 ? *data : std::vector<std::uint8_t>());
            for (std::size_t i = 0; i < heif_.top.size(); ++i) {
                if (splice.begin >= heif_.top[i].payload() && splice.end <= heif_.top[i].end()) growth[i] += splice.delta();
            }
        }
        for (const auto& [index, delta] : growth) {
            const IsobmffBox& box = heif_.top[index];
            // A box that runs to the end of the file stores no size that would need changing.
            if (delta == 0 || box.toEnd) continue;
            const std::uint64_t size = static_cast<std::uint64_t>(static_cast<std::int64_t>(box.size) + delta);
            // The 64-bit size follows the 4-byte size and the 4-byte type, hence the 8. In the
            // other form the size is the box's first 4 bytes: a box of 10000 bytes that loses 50
            // gets 9950.
            if (box.largeSize) {
                edits.overwrite(box.offset + 8, ByteWriter::encoded(size, 8, ByteOrder::bigEndian));
            } else {
                if (size > 0xFFFFFFFFull) throw MetadataRewriteError::cannotRewrite("a box would outgrow its size field");
                edits.overwrite(box.offset, ByteWriter::encoded(size, 4, ByteOrder::bigEndian));
            }
        }
        return edits;
    }

    std::span<const std::uint8_t> file_;
    const Heif& heif_;
    const std::vector<Change>& changes_;
    std::set<std::uint32_t> removed_;
    std::vector<Splice> fileSplices_;
    std::vector<Splice> idatSplices_;
};

}  // namespace

// Recognizes the file by the brands in its first box alone; a box that cannot be read means no.
bool HeifMetadataItems::isHeif(std::span<const std::uint8_t> file) {
    try {
        const IsobmffBox ftyp = IsobmffBox::at(file, 0, file.size());
        if (ftyp.type != "ftyp" || ftyp.payloadSize() < 8) return false;
        const auto payload = payloadOf(file, ftyp);
        // The major brand is at 0 and the minor version at 4 is stepped over, so the positions
        // tried are 0, 8, 12, 16 and so on.
        for (std::size_t at = 0; at + 4 <= payload.size(); at += at == 0 ? 8 : 4) {
            const std::string_view brand = asText(payload.subspan(at, 4));
            if (std::find(kBrands.begin(), kBrands.end(), brand) != kBrands.end()) return true;
        }
    } catch (const MalformedData&) {
    }
    return false;
}

std::vector<MetadataBlock> HeifMetadataItems::read(std::span<const std::uint8_t> heif) {
    std::vector<MetadataBlock> blocks;
    Heif parsed;
    try {
        parsed = parse(heif);
    } catch (const MalformedData&) {
        // When the boxes make no sense, the whole file is reported as one unparsed block, so that
        // it is not taken for a file without metadata.
        return {MetadataBlock{MetadataBlockKind::trailer, 0, heif.size(), false, false}};
    }
    for (const ItemInfo& info : parsed.infos) {
        if (info.metadata() != MetadataType::other) blocks.push_back(blockOf(parsed, heif, info));
    }
    for (const IsobmffBox& box : parsed.xmpBoxes) {
        const auto summary = XmpPacket::read(asText(payloadOf(heif, box)));
        blocks.push_back(MetadataBlock{MetadataBlockKind::xmp, box.offset, box.size, summary && summary->carriesLocation,
                                       summary.has_value()});
    }
    for (const IsobmffBox& box : parsed.manifests) {
        blocks.push_back(MetadataBlock{MetadataBlockKind::manifest, box.offset, box.size, false, false});
    }
    if (parsed.brokenAt) {
        // Covers all bytes from the broken box to the end of the file.
        blocks.push_back(MetadataBlock{MetadataBlockKind::trailer, *parsed.brokenAt, heif.size() - *parsed.brokenAt, false, false});
    }
    return blocks;
}

// Decides for the whole file between overwriting and relocating, and throws MetadataRewriteError
// where neither can be done. An empty result means that nothing has to change.
ByteEdits HeifMetadataItems::stripLocation(std::span<const std::uint8_t> heif) {
    Heif parsed;
    try {
        parsed = parse(heif);
    } catch (const MalformedData&) {
        throw MetadataRewriteError::cannotRewrite("the HEIF boxes cannot be read");
    }
    if (parsed.brokenAt) throw MetadataRewriteError::cannotRewrite("a box runs past the end");
    // A manifest cannot be read, and taking its box out would move what follows it.
    if (!parsed.manifests.empty()) throw MetadataRewriteError::cannotRewrite("a content-credentials manifest");
    std::vector<Change> changes;
    for (const ItemInfo& info : parsed.infos) {
        if (info.metadata() == MetadataType::other) continue;
        if (auto change = changeOf(parsed, heif, info)) changes.push_back(std::move(*change));
    }
    // XMP in a top-level box is rewritten in its own space; removing the box would move
    // what follows it.
    ByteEdits boxEdits;
    for (const IsobmffBox& box : parsed.xmpBoxes) {
        const std::string_view old = asText(payloadOf(heif, box));
        const auto packet = XmpPacket::withoutLocation(old);
        if (!packet) throw MetadataRewriteError::cannotRewrite("an XMP box cannot be parsed");
        if (*packet != old) boxEdits.overwrite(box.payload(), asBytes(*packet));
    }
    if (changes.empty()) return boxEdits;
    // Both ways of writing below rely on this: neither checks again whether another item uses the
    // bytes it replaces.
    checkPlacement(parsed, heif, changes);
    // One removal or one changed size is enough to relocate, as it moves the data after it. Sizes
    // are compared over all extents of an item, so 500 new bytes fit extents of 300 and 200.
    const bool inPlace = std::all_of(changes.begin(), changes.end(), [](const Change& c) {
        return !c.remove && c.data.size() == totalLength(c.pieces);
    });
    if (!inPlace) {
        try {
            // boxEdits is empty whenever this returns, because checkLayout refuses a file with
            // "uuid" boxes.
            return Relocation(heif, parsed, changes).run();
        } catch (const MalformedData&) {
            throw MetadataRewriteError::cannotRewrite("the HEIF boxes cannot be rebuilt");
        }
    }
    // Same sizes: the new bytes go where the old ones were, extent by extent.
    ByteEdits edits = boxEdits;
    for (const Change& change : changes) {
        // Counts through the new data while the pieces give the places in the file: for extents of
        // 300 and 200 bytes, bytes 0 to 299 go to the first and 300 to 499 to the second. The item
        // offsets and box sizes stay valid as they are.
        std::size_t at = 0;
        for (const Piece& piece : change.pieces) {
            edits.overwrite(piece.begin, std::span(change.data).subspan(at, piece.length));
            at += piece.length;
        }
    }
    return edits;
}

}  // namespace kestrum
