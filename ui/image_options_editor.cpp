/*
 * Builds the photo conversion controls once and keeps them in step with a bound ImageOptions
 * value. A control's signal goes through change(), which reads the whole value, edits one field
 * and sets it back. In the other direction redraw() carries the bound value into the controls,
 * called once by the constructor and then by the binding after each change.
 */
#include "ui/image_options_editor.h"

#include <cmath>

#include <QBoxLayout>
#include <QSignalBlocker>
#include <QSlider>

#include "ui/image_options_content.h"
#include "ui/locale_numbers.h"
#include "ui/number_field.h"
#include "ui/options_editor_parts.h"
#include "ui/picker.h"
#include "ui/styled_label.h"

namespace kestrum {

namespace {

using namespace optionsEditor;

// The slider runs from 0.1 to 1.0 in steps of 0.05: positions 2 to 20 of twentieths.
constexpr int sliderSteps = 20;

}  // namespace

ImageOptionsEditor::ImageOptionsEditor(ValueBinding<ImageOptions> options, bool showsNotes, QWidget* parent)
    : QWidget(parent), options_(std::move(options)), showsNotes_(showsNotes) {
    auto* rows = column(this);

    // Picker values are enum values cast to int; the two handlers below cast them back, and
    // redraw() selects by the same numbers.
    const PickerRow pickers = pickerRow(this, rows, formatItems(allImageFormats, imageFormatTitle), QStringLiteral("Photo"));
    format_ = pickers.format;
    quality_ = pickers.quality;
    connect(format_, &Picker::chosen, this,
            [this](int value) { change([value](ImageOptions& o) { o.format = static_cast<ImageFormat>(value); }); });
    connect(quality_, &Picker::chosen, this,
            [this](int value) { change([value](ImageOptions& o) { o.level = static_cast<QualityLevel>(value); }); });

    customRow_ = new QWidget(this);
    auto* custom = customRow(customRow_);
    custom->addWidget(calloutText(QStringLiteral("Longest side"), customRow_));
    longestSide_ = new NumberField(
        [](const QString& text) -> std::optional<double> {
            // Text that readWhole() refuses, such as "12.5" or an empty field, gives nullopt, so
            // no edit is sent and the bound value stays.
            if (const auto value = LocaleNumbers::readWhole(text)) return static_cast<double>(*value);
            return std::nullopt;
        },
        [](double value) { return LocaleNumbers::whole(static_cast<std::int64_t>(value)); }, customRow_);
    longestSide_->setAccessibleName(QStringLiteral("Longest side"));
    longestSide_->setFixedWidth(64);
    custom->addWidget(longestSide_);
    connect(longestSide_, &NumberField::edited, this, [this](double value) {
        change([value](ImageOptions& o) { o.customMaxDimension = static_cast<std::int64_t>(value); });
    });
    custom->addWidget(calloutText(QStringLiteral("px"), customRow_));

    qualityTitle_ = calloutText(QStringLiteral("Quality"), customRow_);
    qualityTitle_->setContentsMargins(secondTitlePadding, 0, 0, 0);
    custom->addWidget(qualityTitle_);
    slider_ = new QSlider(Qt::Horizontal, customRow_);
    slider_->setAccessibleName(QStringLiteral("Quality"));
    slider_->setRange(2, sliderSteps);
    slider_->setSingleStep(1);
    slider_->setPageStep(2);
    slider_->setFixedWidth(110);
    custom->addWidget(slider_);
    connect(slider_, &QSlider::valueChanged, this, [this](int position) {
        // The cast makes this a floating-point division: position 17 gives 17 / 20 = 0.85, where
        // integer division would give 0 for each position below 20.
        change([position](ImageOptions& o) { o.customQuality = static_cast<double>(position) / sliderSteps; });
    });
    percent_ = calloutText(QString(), customRow_);
    // A fixed width keeps the row from shifting when the text grows from "10%" to "100%".
    percent_->setFixedWidth(38);
    percent_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    percent_->setEqualDigits(true);
    custom->addWidget(percent_);
    custom->addStretch(1);
    rows->addWidget(customRow_);

    caption_ = captionLine(this);
    caption_->setText(QStringLiteral("Use 0 px to keep the full size. Photos are never enlarged."));
    rows->addWidget(caption_);
    note_ = captionLine(this);
    rows->addWidget(note_);

    // Made after the controls, because redraw() uses them and a notification may come as soon as
    // the subscription stands. As the last member of the class, binding_ is destroyed first, so no
    // redraw reaches a half-destroyed editor.
    binding_ = ModelBinding(options_, this, [this] { redraw(); });
    redraw();
}

// Starts from a fresh get() and not from what the controls show, so the other fields keep their
// bound values even where a control shows them rounded.
void ImageOptionsEditor::change(const std::function<void(ImageOptions&)>& edit) {
    ImageOptions value = options_.get();
    edit(value);
    options_.set(value);
}

void ImageOptionsEditor::redraw() {
    const ImageOptions options = options_.get();
    const ImageOptionsContent content = imageOptionsContent(options, showsNotes_);

    format_->select(static_cast<int>(options.format));
    drawQuality(quality_, content.qualityLabels, options.level);

    customRow_->setVisible(content.showsCustomRow);
    caption_->setVisible(content.showsCustomRow);
    longestSide_->setValue(static_cast<double>(options.customMaxDimension));
    for (QWidget* control : {static_cast<QWidget*>(qualityTitle_), static_cast<QWidget*>(slider_),
                             static_cast<QWidget*>(percent_)}) {
        control->setVisible(content.showsQuality);
    }
    {
        // Without the blocker setValue() would emit valueChanged and the handler would store the
        // rounded position: a quality of 0.83 gives lround(16.6) = 17, and merely showing it would
        // turn it into 0.85.
        const QSignalBlocker quiet(slider_);
        slider_->setValue(static_cast<int>(std::lround(options.customQuality * sliderSteps)));
    }
    // Comes from the bound quality and not from the slider, so it does not take on the slider's
    // rounding to twentieths.
    percent_->setText(LocaleNumbers::whole(content.qualityPercent) + QStringLiteral("%"));

    note_->setVisible(content.note.has_value());
    note_->setText(content.note ? qt(*content.note) : QString());
}

}  // namespace kestrum
