#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include <QString>
#include <QStringList>

#include "core/conversion_settings.h"
#include "ui/picker.h"

class QHBoxLayout;
class QVBoxLayout;
class QWidget;

namespace kestrum {

class StyledLabel;

// The arrangement both option editors share: a column of rows 6 apart; a first row
// with the format and quality pickers 8 apart; a custom row 6 apart in the callout
// style; caption lines.
namespace optionsEditor {

inline constexpr int customRowSpacing = 6;
// Before the second title of the custom row ("Quality", "Bitrate").
inline constexpr int secondTitlePadding = 10;

QString qt(std::string_view text);
QStringList itemLabels(const QComboBox* picker);

// The format menu's items: the original format, a separator line, the others.
template <class Format, std::size_t count, class Title>
std::vector<std::optional<Picker::Item>> formatItems(const std::array<Format, count>& formats, Title title) {
    std::vector<std::optional<Picker::Item>> items;
    for (const Format format : formats) {
        items.push_back(Picker::Item{qt(title(format)), static_cast<int>(format)});
        if (static_cast<int>(format) == 0) items.push_back(std::nullopt);
    }
    return items;
}

// Every label the quality menu can show, for a width that fits them all: they
// change with the format.
template <class Options, class Format, std::size_t count, class Content>
QStringList allQualityLabels(const std::array<Format, count>& formats, Content content) {
    QStringList labels;
    for (const Format format : formats) {
        Options options;
        options.format = format;
        for (const auto& label : content(options, false).qualityLabels) labels.append(qt(label));
    }
    return labels;
}

struct PickerRow {
    Picker* format;
    Picker* quality;
};
// The first row, added to the editor's column; the quality items get their labels
// when the editor draws its value. A picker of one kind is as wide in both editors
// (wide enough for every label either can show), so that their rows end together.
// `media` ("Photo", "Video") begins the pickers' titles, which only screen readers
// meet: beside a "Format" of photos, a sheet can show one of videos.
PickerRow pickerRow(QWidget* editor, QVBoxLayout* column, const std::vector<std::optional<Picker::Item>>& formats,
                    const QString& media);
// Relabels the quality menu for the current value and selects its level.
void drawQuality(Picker* quality, const std::array<std::string, allQualityLevels.size()>& labels, QualityLevel level);

QVBoxLayout* column(QWidget* editor);
// The custom row's box, its children in the callout style.
QHBoxLayout* customRow(QWidget* row);
StyledLabel* calloutText(const QString& text, QWidget* parent);
// A caption-sized line in the secondary colour that wraps as needed.
StyledLabel* captionLine(QWidget* parent);

}  // namespace optionsEditor

}  // namespace kestrum
