/*
 * Walks a run of datasets once, noting the byte range of each and whether it names a place, and
 * answers both public questions from that list. Each call parses afresh, so no state is shared.
 * Empty input parses to an empty list, which means no location, while a malformed run gives no
 * value at all.
 */
#include "conversion/metadata/iptc_datasets.h"

#include <algorithm>

#include "conversion/metadata/byte_reader.h"
#include "conversion/metadata/location_key.h"

namespace kestrum {

namespace {

// The range [begin, end) takes in the marker and header, so a kept dataset can be copied as it
// stands.
struct Dataset {
    std::size_t begin;
    std::size_t end;
    bool location;
};

// A read past the end throws MalformedData and becomes nullopt, so callers never act on a partial
// list.
std::optional<std::vector<Dataset>> parse(std::span<const std::uint8_t> bytes) {
    std::vector<Dataset> datasets;
    try {
        ByteReader reader(bytes);
        while (!reader.atEnd()) {
            const std::size_t begin = reader.position();
            const std::uint8_t marker = reader.u8();
            if (marker == 0) {
                // Padding runs to the end.
                const auto rest = bytes.subspan(begin);
                if (!std::all_of(rest.begin(), rest.end(), [](std::uint8_t b) { return b == 0; })) return std::nullopt;
                break;
            }
            if (marker != 0x1C) return std::nullopt;
            const std::uint8_t record = reader.u8();
            const std::uint8_t dataset = reader.u8();
            std::uint64_t length = reader.u16();
            // For example, 0x8004 followed by 00 01 00 00 means four length bytes and a value of
            // 65536 bytes.
            if (length & 0x8000) {
                // An extended dataset: the low bits say how many bytes hold the length.
                const unsigned lengthBytes = length & 0x7FFF;
                if (lengthBytes == 0 || lengthBytes > 4) return std::nullopt;
                length = 0;
                for (unsigned i = 0; i < lengthBytes; ++i) length = (length << 8) | reader.u8();
            }
            reader.skip(length);
            datasets.push_back(Dataset{begin, reader.position(), isIptcLocationDataset(record, dataset)});
        }
    } catch (const MalformedData&) {
        return std::nullopt;
    }
    return datasets;
}

}  // namespace

std::optional<bool> IptcDatasets::carriesLocation(std::span<const std::uint8_t> bytes) {
    const auto datasets = parse(bytes);
    if (!datasets) return std::nullopt;
    return std::any_of(datasets->begin(), datasets->end(), [](const Dataset& d) { return d.location; });
}

std::optional<std::vector<std::uint8_t>> IptcDatasets::withoutLocation(std::span<const std::uint8_t> bytes) {
    const auto datasets = parse(bytes);
    if (!datasets) return std::nullopt;
    std::vector<std::uint8_t> kept;
    for (const Dataset& dataset : *datasets) {
        // Padding is not in the list, so it is dropped here too.
        if (!dataset.location) kept.insert(kept.end(), bytes.begin() + dataset.begin, bytes.begin() + dataset.end);
    }
    return kept;
}

}  // namespace kestrum
