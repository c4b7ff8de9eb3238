/*
 * Builds the editor's controls once and then moves values in a circle through the binding. A
 * control's signal goes to change(), which writes the edited options back; redraw(), the callback
 * given to the binding, reads them again and sets the controls. The controls are only a display of
 * the bound value, which each of these steps reads afresh.
 */
#include "ui/video_options_editor.h"

#include <QBoxLayout>

#include "ui/locale_numbers.h"
#include "ui/number_field.h"
#include "ui/options_editor_parts.h"
#include "ui/picker.h"
#include "ui/stepper.h"
#include "ui/styled_label.h"
#include "ui/video_options_content.h"

namespace kestrum {

namespace {

using namespace optionsEditor;

// Each item carries the resolution's raw value, which redraw() selects by and the picker's handler
// turns back into the enum.
std::vector<std::optional<Picker::Item>> resolutionItems() {
    std::vector<std::optional<Picker::Item>> items;
    for (const VideoResolution resolution : allVideoResolutions) {
        items.push_back(Picker::Item{qt(videoResolutionTitle(resolution)), rawValue(resolution)});
    }
    return items;
}

}  // namespace

// The body uses options_ throughout, as the parameter has been moved from by then.
VideoOptionsEditor::VideoOptionsEditor(ValueBinding<VideoOptions> options, bool showsNotes, QWidget* parent)
    : QWidget(parent), options_(std::move(options)), showsNotes_(showsNotes) {
    auto* rows = column(this);

    const PickerRow pickers = pickerRow(this, rows, formatItems(allVideoFormats, videoFormatTitle), QStringLiteral("Video"));
    format_ = pickers.format;
    quality_ = pickers.quality;
    connect(format_, &Picker::chosen, this,
            [this](int value) { change([value](VideoOptions& o) { o.format = static_cast<VideoFormat>(value); }); });
    connect(quality_, &Picker::chosen, this,
            [this](int value) { change([value](VideoOptions& o) { o.level = static_cast<QualityLevel>(value); }); });

    customRow_ = new QWidget(this);
    auto* custom = customRow(customRow_);
    custom->addWidget(calloutText(QStringLiteral("Resolution"), customRow_));
    resolution_ = new Picker(resolutionItems(), customRow_);
    resolution_->setTitle(QStringLiteral("Resolution"));
    resolution_->fitWidth(120, itemLabels(resolution_));
    custom->addWidget(resolution_);
    connect(resolution_, &Picker::chosen, this, [this](int value) {
        // The dereference relies on the picker handing back a value from resolutionItems(), where
        // each one is the raw value of a listed resolution.
        change([value](VideoOptions& o) { o.customResolution = *videoResolutionFromRaw(value); });
    });

    auto* bitrateTitle = calloutText(QStringLiteral("Bitrate"), customRow_);
    bitrateTitle->setContentsMargins(secondTitlePadding, 0, 0, 0);
    custom->addWidget(bitrateTitle);
    // Any typed number is kept as typed, also outside the stepper's range.
    bitrate_ = new NumberField([](const QString& text) { return LocaleNumbers::readDecimal(text); },
                               [](double value) { return LocaleNumbers::decimal(value, 1); }, customRow_);
    bitrate_->setAccessibleName(QStringLiteral("Bitrate"));
    bitrate_->setFixedWidth(52);
    custom->addWidget(bitrate_);
    connect(bitrate_, &NumberField::edited, this,
            [this](double value) { change([value](VideoOptions& o) { o.customBitrateMbps = value; }); });

    // Asks the binding at each call instead of capturing a number, so the open directions follow
    // the stored bit rate, typed values included.
    stepper_ = new Stepper([this](bool up) { return canStepBitrate(options_.get().customBitrateMbps, up); },
                           customRow_);
    stepper_->setAccessibleName(QStringLiteral("Bitrate"));
    custom->addWidget(stepper_);
    connect(stepper_, &Stepper::stepped, this, [this](bool up) {
        change([up](VideoOptions& o) { o.customBitrateMbps = steppedBitrate(o.customBitrateMbps, up); });
    });
    custom->addWidget(calloutText(QStringLiteral("Mbps"), customRow_));
    custom->addStretch(1);
    rows->addWidget(customRow_);

    caption_ = captionLine(this);
    caption_->setText(QStringLiteral("Around 8 Mbps suits 1080p, 4 Mbps 720p, 20+ Mbps 4K. Videos are never enlarged."));
    rows->addWidget(caption_);
    note_ = captionLine(this);
    rows->addWidget(note_);

    // Comes after the last control is made, because redraw() uses them all through their pointers.
    // The direct call gives the controls their first values.
    binding_ = ModelBinding(options_, this, [this] { redraw(); });
    redraw();
}

// Edits a fresh copy and writes it back whole, so the fields that `edit` leaves alone keep what
// the owner stores now. It doesn't touch the controls itself.
void VideoOptionsEditor::change(const std::function<void(VideoOptions&)>& edit) {
    VideoOptions value = options_.get();
    edit(value);
    options_.set(value);
}

void VideoOptionsEditor::redraw() {
    const VideoOptions options = options_.get();
    const VideoOptionsContent content = videoOptionsContent(options, showsNotes_);

    format_->select(static_cast<int>(options.format));
    // The labels go along with the selection since they change with the options: leaving the
    // original format turns "Original" into "Original resolution".
    drawQuality(quality_, content.qualityLabels, options.level);

    customRow_->setVisible(content.showsCustomRow);
    caption_->setVisible(content.showsCustomRow);
    // The custom controls are set even while their row is hidden, so they are already right when
    // the custom level shows it.
    resolution_->select(rawValue(options.customResolution));
    bitrate_->setValue(options.customBitrateMbps);
    // The stepper is given no value here, only a repaint: a step from 99.5 to 100, for instance,
    // closes the way up.
    stepper_->update();

    note_->setVisible(content.note.has_value());
    note_->setText(content.note ? qt(*content.note) : QString());
}

}  // namespace kestrum
