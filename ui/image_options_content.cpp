/*
 * Turns one ImageOptions value into the strings and flags an editor draws, without touching a
 * widget. The menu labels depend on the chosen format as well as on the level, so they are all
 * built anew for each value. The percentage and the flags for the custom controls are derived from
 * the same value.
 */
#include "ui/image_options_content.h"

#include "base/numbers.h"
#include "conversion/image_converter.h"

namespace kestrum {

namespace {

std::string_view levelName(QualityLevel level) {
    switch (level) {
        case QualityLevel::high: return "High";
        case QualityLevel::medium: return "Medium";
        case QualityLevel::low: return "Low";
        default: return "";
    }
}

std::string qualityLabel(const ImageOptions& options, QualityLevel level) {
    switch (level) {
        case QualityLevel::original:
            return options.format == ImageFormat::original ? "Original" : "Original size, best quality";
        case QualityLevel::custom: return "Custom\u2026";
        default: break;
    }
    // The copy carries this item's level, so longestSide() and summary() are not asked with the
    // level currently selected.
    ImageOptions preset = options;
    preset.level = level;
    std::string label = std::string(levelName(level)) + " (";
    // Formats without a quality setting show the size alone.
    if (options.format != ImageFormat::original && !usesQuality(options.format)) {
        return label + std::to_string(preset.longestSide().value_or(0)) + " px)";
    }
    return label + preset.summary() + ")";
}

}  // namespace

ImageOptionsContent imageOptionsContent(const ImageOptions& options, bool showsNotes) {
    ImageOptionsContent content;
    // Label i belongs to allQualityLevels[i]; whoever draws the menu relies on that pairing.
    for (std::size_t i = 0; i < allQualityLevels.size(); ++i) {
        content.qualityLabels[i] = qualityLabel(options, allQualityLevels[i]);
    }
    content.showsCustomRow = options.level == QualityLevel::custom;
    // A format without a quality setting still shows the custom row, but without its quality part;
    // the original format keeps both.
    content.showsQuality =
        content.showsCustomRow && (options.format == ImageFormat::original || usesQuality(options.format));
    content.qualityPercent = wholePercent(options.customQuality);
    if (showsNotes) content.note = note(options.format);
    return content;
}

std::string_view imageFormatTitle(ImageFormat format) {
    return format == ImageFormat::original ? "Original format" : ImageConverter::displayName(format);
}

}  // namespace kestrum
