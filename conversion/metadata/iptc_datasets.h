#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kestrum {

// IPTC-IIM datasets (0x1C, record, dataset, length, value ...), as JPEG, TIFF and
// PNG files keep them; zero bytes may pad the end.
class IptcDatasets {
public:
    // Whether a dataset names a place (isIptcLocationDataset); none when the
    // datasets cannot be parsed.
    static std::optional<bool> carriesLocation(std::span<const std::uint8_t> bytes);
    // The datasets without those that name a place (never longer); none when they
    // cannot be parsed.
    static std::optional<std::vector<std::uint8_t>> withoutLocation(std::span<const std::uint8_t> bytes);

    IptcDatasets() = delete;
};

}  // namespace kestrum
