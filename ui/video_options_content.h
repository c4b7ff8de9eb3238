#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/conversion_settings.h"

namespace kestrum {

// What the video options editor shows for one value of its binding; the view only
// draws it.
struct VideoOptionsContent {
    // The quality menu's items, in the order of allQualityLevels.
    std::array<std::string, allQualityLevels.size()> qualityLabels;
    // The custom row (resolution, bit rate) and the caption under it.
    bool showsCustomRow = false;
    std::optional<std::string_view> note;

    bool operator==(const VideoOptionsContent&) const = default;
};

VideoOptionsContent videoOptionsContent(const VideoOptions& options, bool showsNotes);

std::string_view videoFormatTitle(VideoFormat format);
std::string_view videoResolutionTitle(VideoResolution resolution);
// Help text under the format choice; none for `original`.
std::optional<std::string_view> note(VideoFormat format);

// The bit-rate stepper: 0.5 to 100 Mbit/s in steps of 0.5. It only moves within its
// range: a press towards the range from a typed value outside it lands on the range's
// bound or inside it, and a press away from the range does nothing.
inline constexpr double bitrateStepperMinimum = 0.5;
inline constexpr double bitrateStepperMaximum = 100;
inline constexpr double bitrateStepperStep = 0.5;
// The value after one press, up when `up`; unchanged when that way is closed.
double steppedBitrate(double current, bool up);
bool canStepBitrate(double current, bool up);

}  // namespace kestrum
