/*
 * Supplies the shared parts of the conversion options editors: the row with the format and quality
 * pickers, the layouts and the labels. pickerRow() creates the quality items without text, and
 * drawQuality() must fill in their labels afterwards, since these depend on the current options.
 * Both address an item by its level's int value.
 */
#include "ui/options_editor_parts.h"

#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>

#include "ui/image_options_content.h"
#include "ui/styled_label.h"
#include "ui/video_options_content.h"

namespace kestrum::optionsEditor {

namespace {

constexpr int columnSpacing = 6;
constexpr int pickerSpacing = 8;
constexpr int formatPickerWidth = 140;
constexpr int qualityPickerWidth = 170;

}  // namespace

// The length is passed along because a string_view need not end in a null character.
QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QStringList itemLabels(const QComboBox* picker) {
    QStringList labels;
    for (int i = 0; i < picker->count(); ++i) labels.append(picker->itemText(i));
    return labels;
}

namespace {

QStringList labelsOf(const std::vector<std::optional<Picker::Item>>& items) {
    QStringList labels;
    for (const auto& item : items) {
        if (item) labels.append(item->label);
    }
    return labels;
}

// Covers both media whichever row is being built, so photo and video rows hand fitWidth() the same
// list.
QStringList everyFormatLabel() {
    return labelsOf(formatItems(allImageFormats, imageFormatTitle)) +
           labelsOf(formatItems(allVideoFormats, videoFormatTitle));
}

QStringList everyQualityLabel() {
    return allQualityLabels<ImageOptions>(allImageFormats, imageOptionsContent) +
           allQualityLabels<VideoOptions>(allVideoFormats, videoOptionsContent);
}

}  // namespace

PickerRow pickerRow(QWidget* editor, QVBoxLayout* column, const std::vector<std::optional<Picker::Item>>& formats,
                    const QString& media) {
    std::vector<std::optional<Picker::Item>> levels;
    for (const QualityLevel level : allQualityLevels) {
        // The nullopt entry before custom has neither label nor value. It does not disturb
        // drawQuality(), which finds items by value and not by position.
        if (level == QualityLevel::custom) levels.push_back(std::nullopt);
        levels.push_back(Picker::Item{QString(), static_cast<int>(level)});
    }
    PickerRow row{new Picker(formats, editor), new Picker(levels, editor)};
    // The pickers' own titles are not shown; they name them for screen readers.
    row.format->setTitle(media + QStringLiteral(" format"));
    row.format->fitWidth(formatPickerWidth, everyFormatLabel());
    row.quality->setTitle(media + QStringLiteral(" quality"));
    row.quality->fitWidth(qualityPickerWidth, everyQualityLabel());

    // Made without a parent; addLayout() below hands it to the column, which then owns it.
    auto* layout = new QHBoxLayout;
    layout->setSpacing(pickerSpacing);
    layout->addWidget(row.format, 0, Qt::AlignVCenter);
    layout->addWidget(row.quality, 0, Qt::AlignVCenter);
    // Takes up the spare width, so the pickers stay together at the left.
    layout->addStretch(1);
    column->addLayout(layout);
    return row;
}

// labels[i] belongs to allQualityLevels[i], and the array's size is tied to that list, so a new
// level cannot be left without a slot.
void drawQuality(Picker* quality, const std::array<std::string, allQualityLevels.size()>& labels, QualityLevel level) {
    for (std::size_t i = 0; i < allQualityLevels.size(); ++i) {
        quality->setLabel(static_cast<int>(allQualityLevels[i]), qt(labels[i]));
    }
    quality->select(static_cast<int>(level));
}

// Giving the editor to the constructor installs the layout on it. Call this once per widget, as Qt
// does not replace a layout that is already there.
QVBoxLayout* column(QWidget* editor) {
    auto* layout = new QVBoxLayout(editor);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(columnSpacing);
    layout->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    return layout;
}

QHBoxLayout* customRow(QWidget* row) {
    // Set on the row itself, so that children without a font of their own, such as a number field,
    // inherit it.
    row->setFont(ViewStyle::font(TextStyle::callout, QApplication::font()));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(customRowSpacing);
    return layout;
}

StyledLabel* calloutText(const QString& text, QWidget* parent) {
    auto* label = new StyledLabel(TextStyle::callout, TextColor::primary, parent);
    label->setText(text);
    return label;
}

StyledLabel* captionLine(QWidget* parent) {
    auto* label = new StyledLabel(TextStyle::caption, TextColor::secondary, parent);
    // Lets a long caption break into lines instead of forcing the editor to its full width.
    label->setWordWrap(true);
    return label;
}

}  // namespace kestrum::optionsEditor
