/*
 * Finds the metadata blocks in a TIFF structure and works out the edits that remove location from
 * it. Parsing happens once, in the constructor of Structure, which follows directory pointers into
 * a flat list and throws MalformedData on what it cannot follow. Reading reports from that list;
 * stripping hands it to Stripper, which collects directory changes and ranges to clear, then
 * writes the directories, then zeros the ranges. Values and directories are rewritten at their old
 * offsets, so offsets stored elsewhere stay valid. Before bytes are changed, they are checked
 * against the ranges that other data needs, and a clash ends the whole strip with an error.
 */
#include "conversion/metadata/tiff_structure.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "conversion/metadata/byte_reader.h"
#include "conversion/metadata/byte_writer.h"
#include "conversion/metadata/iptc_datasets.h"
#include "conversion/metadata/metadata_rewrite_error.h"
#include "conversion/metadata/photoshop_resources.h"
#include "conversion/metadata/xmp_packet.h"

namespace kestrum {

namespace {

// Tags whose values are offsets of further directories; walk() follows them.
constexpr std::uint16_t kExifPointer = 0x8769;
constexpr std::uint16_t kGpsPointer = 0x8825;
constexpr std::uint16_t kInteropPointer = 0xA005;
constexpr std::uint16_t kSubDirectories = 0x014A;
// Tags whose values are metadata blocks of their own. They are looked at in image directories
// only.
constexpr std::uint16_t kXmp = 700;
constexpr std::uint16_t kIptc = 33723;
constexpr std::uint16_t kPhotoshop = 34377;
// Offset and length tags come in pairs, value i of one belonging to value i of the other. They
// lead to image data that must not be overwritten.
constexpr std::uint16_t kStripOffsets = 0x0111;
constexpr std::uint16_t kStripByteCounts = 0x0117;
constexpr std::uint16_t kTileOffsets = 0x0144;
constexpr std::uint16_t kTileByteCounts = 0x0145;
constexpr std::uint16_t kThumbnailOffset = 0x0201;
constexpr std::uint16_t kThumbnailLength = 0x0202;
// Bounds the work on a hostile or damaged chain of directories that never repeats an offset.
constexpr std::size_t kMaxDirectories = 1024;
// Depth 4 is still read and 5 is refused. Photoshop resources are handed the depth plus one, which
// keeps structures nested inside each other finite.
constexpr int kMaxDepth = 4;

// Bytes per value of each field type; 0 for types this reader does not know.
unsigned typeSize(std::uint16_t type) {
    // The 0 for an unknown type makes the entry count as not located, so its value is never read.
    switch (type) {
        case 1: case 2: case 6: case 7: return 1;
        case 3: case 8: return 2;
        case 4: case 9: case 11: case 13: return 4;
        case 5: case 10: case 12: return 8;
        default: return 0;
    }
}

// The kind decides which pointer tags are followed and which bytes are protected: gps directories
// are neither searched for pointers nor protected, since they are what gets cleared.
enum class DirectoryKind { image, exif, gps, interop };

// One directory entry as parsed. The value may be read only when located is true; otherwise
// valueOffset and valueSize are unverified and can point past the end.
struct Entry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::uint64_t position = 0;     // of the 12-byte entry
    std::uint64_t valueOffset = 0;  // where the value is (inside the entry when it fits 4 bytes)
    std::uint64_t valueSize = 0;
    bool located = false;           // known type and value within the structure
    // Exactly 4 bytes still fit in the entry: two 2-byte values are stored inline, three take 6
    // bytes and are stored elsewhere.
    bool outOfLine() const { return valueSize > 4; }
};

// A parsed directory with its entries in file order, those that are not located included.
struct Directory {
    std::uint64_t offset = 0;
    DirectoryKind kind = DirectoryKind::image;
    std::vector<Entry> entries;
    // The 2-byte count, 12 bytes per entry and the 4-byte offset of the next directory: three
    // entries take 2 + 36 + 4 = 42 bytes.
    std::uint64_t size() const { return 2 + 12 * entries.size() + 4; }
};

// Half-open byte range. The owner is the position of the entry or the offset of the directory that
// uses it; two values near the top of the 64-bit range stand for image data (~0) and GPS data
// (~1), which no real position can equal.
struct Range {
    std::uint64_t begin;
    std::uint64_t end;
    std::uint64_t owner;
};

// A parsed view over bytes it does not own, so the caller's buffer must outlive it. Once the
// constructor returns, every GPS entry is known to be located.
class Structure {
public:
    Structure(std::span<const std::uint8_t> bytes, int depth) : bytes_(bytes), depth_(depth) { walk(); }

    const std::vector<Directory>& directories() const { return directories_; }
    ByteOrder order() const { return order_; }
    std::span<const std::uint8_t> bytes() const { return bytes_; }
    int depth() const { return depth_; }
    // The GPS directory a pointer entry leads to, when it leads to one.
    std::optional<std::size_t> target(std::uint64_t entryPosition) const {
        const auto found = targets_.find(entryPosition);
        if (found == targets_.end()) return std::nullopt;
        return found->second;
    }
    // Call only for a located entry; the bounds were checked when the entry was parsed.
    std::span<const std::uint8_t> value(const Entry& entry) const {
        return bytes_.subspan(entry.valueOffset, entry.valueSize);
    }

    // Reads a value as a list of unsigned numbers in the byte order of the structure. Types are
    // accepted by width, 2 or 4 bytes; anything else throws, which during walk() rejects the whole
    // structure.
    std::vector<std::uint64_t> values(const Entry& entry) const {
        if (!entry.located) throw MalformedData("a pointer out of bounds");
        ByteReader reader(value(entry), order_);
        std::vector<std::uint64_t> result;
        const unsigned size = typeSize(entry.type);
        if (size != 2 && size != 4) throw MalformedData("a pointer of the wrong type");
        while (!reader.atEnd()) result.push_back(reader.unsignedOfSize(size));
        // A count of 0 gives an empty list, so such a pointer leads nowhere.
        return result;
    }

private:
    // Visits directories from a stack rather than by recursion, so a long chain cannot exhaust the
    // call stack. The successor in the chain is pushed before the children, so a directory's
    // children are listed ahead of it.
    void walk() {
        if (depth_ > kMaxDepth) throw MalformedData("nested too deeply");
        ByteReader reader(bytes_);
        const std::string_view mark = asText(reader.bytes(2));
        if (mark == "II") order_ = ByteOrder::littleEndian;
        else if (mark == "MM") order_ = ByteOrder::bigEndian;
        else throw MalformedData("not a TIFF structure");
        // The mark is plain text, but everything after it depends on the byte order, so this comes
        // before the next read.
        reader.setOrder(order_);
        if (reader.u16() != 42) throw MalformedData("not a classic TIFF structure");
        struct Pending {
            std::uint64_t offset;
            DirectoryKind kind;
            bool chain;
            std::optional<std::uint64_t> pointer;  // the entry that points to it
        };
        // The offset of the first directory follows the mark and the number 42, at byte 4.
        std::vector<Pending> pending{{reader.u32(), DirectoryKind::image, true, std::nullopt}};
        std::set<std::uint64_t> seen;
        while (!pending.empty()) {
            const Pending next = pending.back();
            pending.pop_back();
            // Offset 0 ends a chain and also makes a pointer lead nowhere, without being an error.
            if (next.offset == 0) continue;
            // The header takes the first 8 bytes, so no directory can start there. The set covers
            // all kinds, so two pointers to the same directory are refused just like a true loop.
            if (next.offset < 8 || !seen.insert(next.offset).second) throw MalformedData("a directory loop");
            if (directories_.size() >= kMaxDirectories) throw MalformedData("too many directories");
            Directory directory = parseDirectory(next.offset, next.kind);
            // The directory is appended at the end of this pass, so the current size is the index
            // it will get.
            if (next.pointer) targets_[*next.pointer] = directories_.size();
            if (next.chain) {
                // Within bounds, because parseDirectory has checked the directory together with
                // these 4 bytes.
                const std::uint64_t after = ByteReader::u32At(bytes_, next.offset + 2 + 12 * directory.entries.size(), order_);
                pending.push_back({after, DirectoryKind::image, true, std::nullopt});
            }
            for (const Entry& entry : directory.entries) {
                if (directory.kind == DirectoryKind::gps) break;
                // Followed from image, exif and interop directories alike, while the other
                // pointers count only in the kind where they belong. The entry position is kept so
                // that the stripper can get from the pointer to its directory.
                if (entry.tag == kGpsPointer) {
                    for (std::uint64_t offset : values(entry)) pending.push_back({offset, DirectoryKind::gps, false, entry.position});
                } else if (entry.tag == kExifPointer && directory.kind == DirectoryKind::image) {
                    for (std::uint64_t offset : values(entry)) pending.push_back({offset, DirectoryKind::exif, false, {}});
                } else if (entry.tag == kInteropPointer && directory.kind == DirectoryKind::exif) {
                    for (std::uint64_t offset : values(entry)) pending.push_back({offset, DirectoryKind::interop, false, {}});
                } else if (entry.tag == kSubDirectories && directory.kind == DirectoryKind::image) {
                    for (std::uint64_t offset : values(entry)) pending.push_back({offset, DirectoryKind::image, false, {}});
                }
            }
            directories_.push_back(std::move(directory));
        }
    }

    // Parses one directory without following anything. Entries with a bad value are kept and
    // marked as not located, except in a GPS directory, where one is enough to throw.
    Directory parseDirectory(std::uint64_t offset, DirectoryKind kind) const {
        ByteReader reader(bytes_, order_);
        reader.seek(offset);
        const std::uint16_t count = reader.u16();
        // Checked before the loop, so the entry reads below stay within the buffer.
        if (!fitsWithin(offset, 2 + 12ull * count + 4, bytes_.size())) throw MalformedData("a directory out of bounds");
        Directory directory{offset, kind, {}};
        for (std::uint16_t i = 0; i < count; ++i) {
            Entry entry;
            entry.position = reader.position();
            entry.tag = reader.u16();
            entry.type = reader.u16();
            entry.count = reader.u32();
            const std::uint32_t field = reader.u32();
            const unsigned size = typeSize(entry.type);
            // Widened to 64 bits first: a 32-bit count times 8 would not fit in 32 bits.
            entry.valueSize = static_cast<std::uint64_t>(entry.count) * size;
            // An inline value sits in the last 4 of the 12 bytes, 8 past the start of the entry.
            entry.valueOffset = entry.outOfLine() ? field : entry.position + 8;
            entry.located = size != 0 && fitsWithin(entry.valueOffset, entry.valueSize, bytes_.size());
            // Location must be found where it is, to be removed from there.
            if (kind == DirectoryKind::gps && !entry.located) throw MalformedData("a GPS value out of bounds");
            directory.entries.push_back(entry);
        }
        return directory;
    }

    std::span<const std::uint8_t> bytes_;
    int depth_;
    ByteOrder order_ = ByteOrder::bigEndian;
    std::vector<Directory> directories_;
    std::map<std::uint64_t, std::size_t> targets_;  // GPS pointer entry -> directory
};

// An empty GPS directory does not count as location here, though stripping still removes the
// pointer to it.
bool carriesLocation(const Structure& structure) {
    return std::any_of(structure.directories().begin(), structure.directories().end(), [](const Directory& d) {
        return d.kind == DirectoryKind::gps && !d.entries.empty();
    });
}

// Each byte range that something other than location needs, with who needs it:
// directories, out-of-line values, image strips and tiles, the thumbnail.
std::vector<Range> protectedRanges(const Structure& structure) {
    std::vector<Range> ranges;
    const auto& directories = structure.directories();
    for (std::size_t d = 0; d < directories.size(); ++d) {
        const Directory& directory = directories[d];
        // Left out so that their bytes may be zeroed. If another directory or value overlaps them,
        // that one's own range still protects the shared bytes.
        if (directory.kind == DirectoryKind::gps) continue;
        ranges.push_back(Range{directory.offset, directory.offset + directory.size(), directory.offset});
        std::map<std::uint16_t, std::vector<std::uint64_t>> arrays;
        for (const Entry& entry : directory.entries) {
            if (entry.located && entry.outOfLine()) {
                ranges.push_back(Range{entry.valueOffset, entry.valueOffset + entry.valueSize, entry.position});
            }
            const bool offsets = entry.tag == kStripOffsets || entry.tag == kStripByteCounts ||
                                 entry.tag == kTileOffsets || entry.tag == kTileByteCounts ||
                                 entry.tag == kThumbnailOffset || entry.tag == kThumbnailLength;
            // An inline offset or length is read here too, as a single strip usually has one.
            if (directory.kind == DirectoryKind::image && offsets && entry.located) {
                try {
                    arrays[entry.tag] = structure.values(entry);
                } catch (const MalformedData&) {
                    // Image data that cannot be located is not moved either.
                }
            }
        }
        const auto addData = [&](std::uint16_t offsetTag, std::uint16_t lengthTag) {
            // A missing tag yields an empty list, and the shorter list decides how many pairs are
            // used.
            const auto& starts = arrays[offsetTag];
            const auto& lengths = arrays[lengthTag];
            for (std::size_t i = 0; i < std::min(starts.size(), lengths.size()); ++i) {
                // Both numbers have at most 32 bits, so the sum cannot overflow. A range may reach
                // past the end of the structure; it is only compared, never read.
                ranges.push_back(Range{starts[i], starts[i] + lengths[i], ~0ull});
            }
        };
        addData(kStripOffsets, kStripByteCounts);
        addData(kTileOffsets, kTileByteCounts);
        addData(kThumbnailOffset, kThumbnailLength);
    }
    // check() stops at the first range that begins too late, which is right only in this order.
    std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
    return ranges;
}

// What becomes of one directory: entries left out, counts changed.
struct DirectoryChange {
    std::set<std::uint64_t> removed;                   // entry positions
    std::map<std::uint64_t, std::uint32_t> newCounts;  // entry position -> count
};

// Builds the edits for one structure. It keeps a reference to the structure, which must outlive
// it, and run() moves the edits out, so it is good for one run.
class Stripper {
public:
    explicit Stripper(const Structure& structure) : structure_(structure), protected_(protectedRanges(structure)) {}

    ByteEdits run() {
        const auto& directories = structure_.directories();
        for (std::size_t d = 0; d < directories.size(); ++d) {
            const Directory& directory = directories[d];
            if (directory.kind == DirectoryKind::gps) continue;
            for (const Entry& entry : directory.entries) {
                if (entry.tag == kGpsPointer) removeGps(d, entry);
                else if (directory.kind != DirectoryKind::image) continue;
                else if (entry.tag == kXmp) rewriteXmp(d, entry);
                else if (entry.tag == kIptc) rewriteShrinking(d, entry, IptcDatasets::withoutLocation(value(entry)));
                else if (entry.tag == kPhotoshop) {
                    rewriteShrinking(d, entry, PhotoshopResources::withoutLocation(value(entry), structure_.depth() + 1));
                }
            }
        }
        // Each changed directory is written once, after all its entries were seen, so several
        // changes to it end up in a single edit.
        for (const auto& [d, change] : changes_) writeDirectory(directories[d], change);
        // Comes last because the zeros are fitted around the edits already made.
        zeroRanges();
        return std::move(edits_);
    }

private:
    std::span<const std::uint8_t> value(const Entry& entry) const {
        return entry.located ? structure_.value(entry) : std::span<const std::uint8_t>();
    }

    // Drops the pointer and marks the GPS directory and its out-of-line values for zeroing; inline
    // values go with the directory. A pointer without a target is just dropped.
    void removeGps(std::size_t d, const Entry& pointer) {
        changes_[d].removed.insert(pointer.position);
        const auto target = structure_.target(pointer.position);
        if (!target) return;
        const Directory& gps = structure_.directories()[*target];
        // No protected range has the owner ~1, so an overlap with any of them stops the strip.
        zero_.push_back(Range{gps.offset, gps.offset + gps.size(), ~1ull});
        for (const Entry& entry : gps.entries) {
            if (entry.outOfLine()) zero_.push_back(Range{entry.valueOffset, entry.valueOffset + entry.valueSize, ~1ull});
        }
    }

    // Takes an entry out, and its out-of-line value with it.
    void removeEntry(std::size_t d, const Entry& entry) {
        changes_[d].removed.insert(entry.position);
        if (entry.located && entry.outOfLine()) {
            // Owned by the entry itself, so its own protected range does not count as a clash.
            zero_.push_back(Range{entry.valueOffset, entry.valueOffset + entry.valueSize, entry.position});
        }
    }

    // Takes the entry out when no cleaned packet can be had. Otherwise the count stays as it is,
    // so this relies on the cleaned packet having the length of the old one.
    void rewriteXmp(std::size_t d, const Entry& entry) {
        const auto old = value(entry);
        const auto packet = entry.located ? XmpPacket::withoutLocation(asText(old)) : std::nullopt;
        if (!packet) return removeEntry(d, entry);
        if (*packet != asText(old)) write(entry, asBytes(*packet));
    }

    // A value that may shrink: written in its own space, ending in zeros, with its
    // count brought down. One too small to stay out of line is taken out.
    void rewriteShrinking(std::size_t d, const Entry& entry, const std::optional<std::vector<std::uint8_t>>& now) {
        const auto old = value(entry);
        if (!entry.located || !now) return removeEntry(d, entry);
        // An unchanged value makes no edit and leaves the directory alone.
        if (std::equal(now->begin(), now->end(), old.begin(), old.end())) return;
        const unsigned size = typeSize(entry.type);
        // Rounds up to whole values: 10 bytes in a 4-byte type give (10 + 3) / 4 = 3 values, the
        // last one ending in two zero bytes. The size cannot be 0, as the entry is located.
        const std::uint64_t count = (now->size() + size - 1) / size;
        // With 4 bytes or fewer, readers would take the offset field for the value itself, so the
        // entry has to go.
        if (!entry.outOfLine() || count * size <= 4) return removeEntry(d, entry);
        std::vector<std::uint8_t> padded(*now);
        padded.resize(old.size(), 0);
        write(entry, padded);
        changes_[d].newCounts[entry.position] = static_cast<std::uint32_t>(count);
    }

    void write(const Entry& entry, std::span<const std::uint8_t> bytes) {
        check(Range{entry.valueOffset, entry.valueOffset + bytes.size(), entry.position});
        edits_.overwrite(entry.valueOffset, bytes);
    }

    // Writes the kept entries closed up in their old order, then fills up to the old size with
    // zeros. Dropping one of three entries leaves 2 + 24 + 4 = 30 bytes and 12 zeros, so nothing
    // behind the directory moves.
    void writeDirectory(const Directory& directory, const DirectoryChange& change) {
        const auto bytes = structure_.bytes();
        ByteWriter out(structure_.order());
        std::vector<const Entry*> kept;
        for (const Entry& entry : directory.entries) {
            if (!change.removed.contains(entry.position)) kept.push_back(&entry);
        }
        out.u16(static_cast<std::uint16_t>(kept.size()));
        for (const Entry* entry : kept) {
            const auto count = change.newCounts.find(entry->position);
            // Tag and type are copied as raw bytes, already in the right byte order.
            out.append(bytes.subspan(entry->position, 4));
            out.u32(count == change.newCounts.end() ? entry->count : count->second);
            // Copied whole, be it an inline value or an offset. Offsets count from the start of
            // the structure, so they hold although the entry has moved.
            out.append(bytes.subspan(entry->position + 8, 4));
        }
        // The next-directory offset follows the entries wherever they now end.
        out.append(bytes.subspan(directory.offset + 2 + 12 * directory.entries.size(), 4));
        out.bytes().resize(directory.size(), 0);
        check(Range{directory.offset, directory.offset + directory.size(), directory.offset});
        edits_.overwrite(directory.offset, out.bytes());
    }

    // Overwrites the collected ranges with zeros, after checking that nothing else
    // lives there.
    void zeroRanges() {
        // Has to come before merging, which joins ranges of different owners and keeps only the
        // first one's.
        for (const Range& range : zero_) check(range);
        std::sort(zero_.begin(), zero_.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
        std::vector<Range> merged;
        for (const Range& range : zero_) {
            // Ranges that touch are joined too: 100 to 142 and 142 to 150 become 100 to 150.
            if (!merged.empty() && range.begin <= merged.back().end) merged.back().end = std::max(merged.back().end, range.end);
            else merged.push_back(range);
        }
        for (const Range& range : merged) {
            // Parts already rewritten (a directory that lost its pointer) keep their new bytes.
            std::uint64_t at = range.begin;
            // Loops over a copy, because replace() changes the list. The edits must come in order
            // of offset: for range 100 to 150 and an edit at 110 to 120, zeros go to 100 to 110,
            // then to 120 to 150.
            for (const ByteEdit& edit : std::vector<ByteEdit>(edits_.list())) {
                if (edit.end() <= at || edit.offset >= range.end) continue;
                if (edit.offset > at) edits_.replace(at, edit.offset - at, std::vector<std::uint8_t>(edit.offset - at, 0));
                at = std::max(at, edit.end());
            }
            if (at < range.end) edits_.replace(at, range.end - at, std::vector<std::uint8_t>(range.end - at, 0));
        }
    }

    // Throws when a range to change holds bytes that someone else needs.
    void check(const Range& range) const {
        for (const Range& other : protected_) {
            if (other.begin >= range.end) break;
            // Ranges that only touch do not clash, and empty ones, such as a strip of length 0,
            // are ignored.
            if (other.owner != range.owner && other.end > range.begin && other.begin < other.end) {
                throw MetadataRewriteError::cannotRewrite("location shares bytes with other data");
            }
        }
    }

    const Structure& structure_;
    std::vector<Range> protected_;
    std::map<std::size_t, DirectoryChange> changes_;
    std::vector<Range> zero_;
    ByteEdits edits_;
};

}  // namespace

// Does not fail on a structure that cannot be parsed: it yields one exif block over all the bytes,
// marked as unread. Otherwise the exif block comes first, followed by the blocks embedded in image
// directories.
std::vector<MetadataBlock> TiffStructure::read(std::span<const std::uint8_t> tiff, int depth) {
    std::optional<Structure> structure;
    try {
        structure.emplace(tiff, depth);
    } catch (const MalformedData&) {
        return {MetadataBlock{MetadataBlockKind::exif, 0, tiff.size(), false, false}};
    }
    std::vector<MetadataBlock> blocks{MetadataBlock{MetadataBlockKind::exif, 0, tiff.size(), carriesLocation(*structure), true}};
    for (const Directory& directory : structure->directories()) {
        if (directory.kind != DirectoryKind::image) continue;
        for (const Entry& entry : directory.entries) {
            if (entry.tag != kXmp && entry.tag != kIptc && entry.tag != kPhotoshop) continue;
            const auto value = entry.located ? structure->value(entry) : std::span<const std::uint8_t>();
            if (entry.tag == kXmp) {
                const auto summary = entry.located ? XmpPacket::read(asText(value)) : std::nullopt;
                // An entry that is not located is still listed, as unread, with the offset and
                // size it claims.
                blocks.push_back(MetadataBlock{MetadataBlockKind::xmp, entry.valueOffset, entry.valueSize,
                                               summary && summary->carriesLocation, summary.has_value()});
            } else if (entry.tag == kIptc) {
                const auto location = entry.located ? IptcDatasets::carriesLocation(value) : std::nullopt;
                blocks.push_back(MetadataBlock{MetadataBlockKind::iptc, entry.valueOffset, entry.valueSize,
                                               location.value_or(false), location.has_value()});
            } else if (!entry.located) {
                blocks.push_back(MetadataBlock{MetadataBlockKind::photoshop, entry.valueOffset, entry.valueSize, false, false});
            } else {
                for (MetadataBlock block : PhotoshopResources::read(value, depth + 1)) {
                    // Block offsets count from the start of the resource value: one at 12 in a
                    // value at 500 is reported at 512.
                    block.offset += entry.valueOffset;
                    blocks.push_back(block);
                }
            }
        }
    }
    return blocks;
}

// Unlike read(), refuses a structure it cannot parse, since location could remain in it unnoticed.
// The catch also covers MalformedData thrown while the edits are being built.
ByteEdits TiffStructure::stripLocation(std::span<const std::uint8_t> tiff, int depth) {
    try {
        const Structure structure(tiff, depth);
        return Stripper(structure).run();
    } catch (const MalformedData&) {
        throw MetadataRewriteError::cannotRewrite("a tag directory cannot be read");
    }
}

}  // namespace kestrum
