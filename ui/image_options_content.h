#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/conversion_settings.h"

namespace kestrum {

// What the image options editor shows for one value of its binding; the view only
// draws it.
struct ImageOptionsContent {
    // The quality menu's items, in the order of allQualityLevels.
    std::array<std::string, allQualityLevels.size()> qualityLabels;
    // The custom row ("Longest side" ...) and the caption under it.
    bool showsCustomRow = false;
    // "Quality", its slider and the percentage, in the custom row.
    bool showsQuality = false;
    std::int64_t qualityPercent = 0;
    std::optional<std::string_view> note;

    bool operator==(const ImageOptionsContent&) const = default;
};

ImageOptionsContent imageOptionsContent(const ImageOptions& options, bool showsNotes);

// The format menu's item of a format.
std::string_view imageFormatTitle(ImageFormat format);

}  // namespace kestrum
