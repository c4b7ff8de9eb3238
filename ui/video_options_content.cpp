/*
 * Works out what the video options editor shows for one value: quality labels, titles, notes and
 * whether the custom row is there, plus the moves of the bit-rate stepper. Each result depends on
 * the arguments alone, so the editor can ask again at every redraw. An enum value that the title
 * and note switches don't list gets an empty title or no note.
 */
#include "ui/video_options_content.h"

#include <algorithm>

namespace kestrum {

namespace {

std::string qualityLabel(const VideoOptions& options, QualityLevel level) {
    switch (level) {
        case QualityLevel::original: return options.format == VideoFormat::original ? "Original" : "Original resolution";
        case QualityLevel::custom: return "Custom\u2026";
        default: break;
    }
    // The preset's size is asked of a copy with the level swapped in, so the label tells what this
    // level would give, whichever level is selected now.
    VideoOptions preset = options;
    preset.level = level;
    const std::string name = level == QualityLevel::high ? "High" : level == QualityLevel::medium ? "Medium" : "Low";
    return name + " (" + std::to_string(preset.targetShortSide().value_or(0)) + "p)";
}

}  // namespace

VideoOptionsContent videoOptionsContent(const VideoOptions& options, bool showsNotes) {
    VideoOptionsContent content;
    // Label i belongs to allQualityLevels[i]; whoever fills the menu has to keep that order.
    for (std::size_t i = 0; i < allQualityLevels.size(); ++i) {
        content.qualityLabels[i] = qualityLabel(options, allQualityLevels[i]);
    }
    content.showsCustomRow = options.level == QualityLevel::custom;
    if (showsNotes) content.note = note(options.format);
    return content;
}

std::string_view videoFormatTitle(VideoFormat format) {
    switch (format) {
        case VideoFormat::original: return "Original format";
        case VideoFormat::mp4H264: return "MP4 \u00b7 H.264";
        case VideoFormat::mp4HEVC: return "MP4 \u00b7 HEVC";
        case VideoFormat::movH264: return "MOV \u00b7 H.264";
        case VideoFormat::movHEVC: return "MOV \u00b7 HEVC";
        case VideoFormat::mp4AV1: return "MP4 \u00b7 AV1";
        case VideoFormat::webmAV1: return "WebM \u00b7 AV1";
        case VideoFormat::webmVP9: return "WebM \u00b7 VP9";
    }
    return "";
}

std::string_view videoResolutionTitle(VideoResolution resolution) {
    switch (resolution) {
        case VideoResolution::original: return "Original";
        case VideoResolution::uhd: return "4K (2160p)";
        case VideoResolution::qhd: return "1440p";
        case VideoResolution::fullHD: return "1080p";
        case VideoResolution::hd: return "720p";
        case VideoResolution::sd: return "480p";
    }
    return "";
}

std::optional<std::string_view> note(VideoFormat format) {
    switch (format) {
        case VideoFormat::original: return std::nullopt;
        case VideoFormat::mp4H264: return "Plays everywhere, including older devices and browsers.";
        case VideoFormat::mp4HEVC:
        case VideoFormat::movHEVC: return "About half the size of H.264 at the same quality. Keeps HDR.";
        case VideoFormat::movH264: return "QuickTime file with H.264 video.";
        case VideoFormat::mp4AV1:
        case VideoFormat::webmAV1:
            return "Smallest files: about a third smaller than HEVC. Plays in Chrome, Edge, Firefox and on recent "
                   "Apple devices. Slower to save than HEVC. Keeps HDR.";
        case VideoFormat::webmVP9: return "Web format that plays in every modern browser. Smaller than H.264, slower to save.";
    }
    return std::nullopt;
}

bool canStepBitrate(double current, bool up) {
    return up ? current < bitrateStepperMaximum : current > bitrateStepperMinimum;
}

// Steps from the value as it is, without rounding to a multiple of 0.5: 0.7 goes up to 1.2. The
// clamp catches the ends: 99.8 up gives 100.3, so 100; 150 down gives 149.5, so 100 too.
double steppedBitrate(double current, bool up) {
    if (!canStepBitrate(current, up)) return current;
    const double next = current + (up ? bitrateStepperStep : -bitrateStepperStep);
    return std::clamp(next, bitrateStepperMinimum, bitrateStepperMaximum);
}

}  // namespace kestrum
