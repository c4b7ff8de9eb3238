/*
 * Walks a run of Photoshop image resources, reports the metadata inside them and rebuilds the run
 * without location. Both public methods first split the bytes with the same parser, which accepts
 * the whole run or throws, then pass each metadata resource to the IPTC, TIFF or XMP code.
 * Rewriting takes two passes: the first works out new data for each resource, the second writes
 * them out, because the IPTC digest depends on the final IPTC bytes.
 */
#include "conversion/metadata/photoshop_resources.h"

#include <algorithm>
#include <array>

#include "conversion/metadata/byte_reader.h"
#include "conversion/metadata/byte_writer.h"
#include "conversion/metadata/iptc_datasets.h"
#include "conversion/metadata/md5_digest.h"
#include "conversion/metadata/metadata_rewrite_error.h"
#include "conversion/metadata/tiff_structure.h"
#include "conversion/metadata/xmp_packet.h"

namespace kestrum {

namespace {

constexpr std::uint16_t kIptc = 0x0404;
constexpr std::uint16_t kExif = 0x0422;
constexpr std::uint16_t kExifOther = 0x0423;
constexpr std::uint16_t kXmp = 0x0424;
constexpr std::uint16_t kIptcDigest = 0x0425;
// Depths 0 to 4 are accepted and 5 is refused; an Exif resource hands depth + 1 down to the TIFF
// code.
constexpr int kMaxDepth = 4;

// Offsets count from the start of the run; begin up to sizeField covers the signature, id and
// padded name, which a rewrite copies as they are.
struct Resource {
    std::size_t begin;      // the signature
    std::size_t sizeField;  // where the data size is kept
    std::size_t dataBegin;
    std::size_t dataSize;
    std::uint16_t id;
};

bool allZero(std::span<const std::uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

std::vector<Resource> parse(std::span<const std::uint8_t> bytes, int depth) {
    if (depth > kMaxDepth) throw MalformedData("nested too deeply");
    static constexpr std::array<std::string_view, 5> kSignatures{"8BIM", "PHUT", "AgHg", "DCSR", "MeSa"};
    std::vector<Resource> resources;
    ByteReader reader(bytes);
    while (!reader.atEnd()) {
        // A zero-filled rest ends the run; without this test the padding would fail the signature
        // check below.
        if (allZero(bytes.subspan(reader.position()))) break;  // padding
        const std::size_t begin = reader.position();
        const std::string_view signature = asText(reader.bytes(4));
        if (std::find(kSignatures.begin(), kSignatures.end(), signature) == kSignatures.end()) {
            throw MalformedData("not an image resource");
        }
        const std::uint16_t id = reader.u16();
        const std::uint8_t nameLength = reader.u8();
        // The length byte counts towards the even size: a name of 0 skips 1 byte, a name of 3
        // skips 3. With an empty name the size field is therefore 8 bytes after the signature
        // begins.
        reader.skip(nameLength + ((nameLength + 1) % 2));  // the name is padded to an even size
        const std::size_t sizeField = reader.position();
        const std::uint32_t size = reader.u32();
        const std::size_t dataBegin = reader.position();
        reader.skip(size);
        // Odd data has a pad byte outside its stated size: 5 bytes at offset 12 put the next
        // resource at 18. The last one may lack it.
        if (size % 2 == 1 && !reader.atEnd()) reader.skip(1);
        resources.push_back(Resource{begin, sizeField, dataBegin, size, id});
    }
    return resources;
}

}  // namespace

std::vector<MetadataBlock> PhotoshopResources::read(std::span<const std::uint8_t> bytes, int depth) {
    std::vector<MetadataBlock> blocks{MetadataBlock{MetadataBlockKind::photoshop, 0, bytes.size(), false, true}};
    std::vector<Resource> resources;
    try {
        resources = parse(bytes, depth);
    } catch (const MalformedData&) {
        blocks.front().parsed = false;
        return blocks;
    }
    for (const Resource& resource : resources) {
        const auto data = bytes.subspan(resource.dataBegin, resource.dataSize);
        if (resource.id == kIptc) {
            const auto location = IptcDatasets::carriesLocation(data);
            blocks.push_back(MetadataBlock{MetadataBlockKind::iptc, resource.dataBegin, resource.dataSize,
                                           location.value_or(false), location.has_value()});
        } else if (resource.id == kExif || resource.id == kExifOther) {
            for (MetadataBlock block : TiffStructure::read(data, depth + 1)) {
                // TIFF offsets count from the resource data, so they are moved to count from the
                // run.
                block.offset += resource.dataBegin;
                blocks.push_back(block);
            }
        } else if (resource.id == kXmp) {
            const auto summary = XmpPacket::read(asText(data));
            blocks.push_back(MetadataBlock{MetadataBlockKind::xmp, resource.dataBegin, resource.dataSize,
                                           summary && summary->carriesLocation, summary.has_value()});
        }
    }
    return blocks;
}

std::optional<std::vector<std::uint8_t>> PhotoshopResources::withoutLocation(std::span<const std::uint8_t> bytes,
                                                                             int depth) {
    std::vector<Resource> resources;
    try {
        resources = parse(bytes, depth);
    } catch (const MalformedData&) {
        return std::nullopt;
    }
    // The new data of each resource; none: left out.
    std::vector<std::optional<std::vector<std::uint8_t>>> data;
    bool changed = false;
    std::optional<std::vector<std::uint8_t>> newIptc;
    bool iptcChanged = false;
    for (const Resource& resource : resources) {
        const auto old = bytes.subspan(resource.dataBegin, resource.dataSize);
        std::optional<std::vector<std::uint8_t>> now(std::vector<std::uint8_t>(old.begin(), old.end()));
        if (resource.id == kIptc) {
            now = IptcDatasets::withoutLocation(old);
            // The four-iterator comparison also notices a change of length. Losing the IPTC
            // altogether counts as a change, so that its digest goes too.
            iptcChanged = iptcChanged || !now || !std::equal(now->begin(), now->end(), old.begin(), old.end());
            newIptc = now;
        } else if (resource.id == kExif || resource.id == kExifOther) {
            try {
                *now = TiffStructure::stripLocation(old, depth + 1).appliedTo(old);
            } catch (const MetadataRewriteError&) {
                now.reset();
            }
        } else if (resource.id == kXmp) {
            const auto packet = XmpPacket::withoutLocation(asText(old));
            if (packet) now->assign(packet->begin(), packet->end());
            else now.reset();
        }
        changed = changed || !now || !std::equal(now->begin(), now->end(), old.begin(), old.end());
        data.push_back(std::move(now));
    }
    // Returns a copy of the input, trailing zero padding included, which a rebuilt run does not
    // have.
    if (!changed) return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    ByteWriter out;
    for (std::size_t i = 0; i < resources.size(); ++i) {
        const Resource& resource = resources[i];
        std::optional<std::vector<std::uint8_t>> now = std::move(data[i]);
        // The digest may stand before the IPTC in the run, so it is computed only now, when
        // newIptc is settled. Unchanged IPTC leaves the stored digest as it was.
        if (resource.id == kIptcDigest && iptcChanged) {
            if (newIptc) {
                const auto digest = md5Digest(*newIptc);
                now = std::vector<std::uint8_t>(digest.begin(), digest.end());
            } else {
                now.reset();
            }
        }
        if (!now) continue;
        out.append(bytes.subspan(resource.begin, resource.sizeField - resource.begin));
        out.u32(static_cast<std::uint32_t>(now->size()));
        out.append(*now);
        if (now->size() % 2 == 1) out.u8(0);
    }
    // A longer result is given up, so that what a caller receives fits in the space of the old
    // run.
    if (out.size() > bytes.size()) return std::nullopt;
    return out.take();
}

}  // namespace kestrum
