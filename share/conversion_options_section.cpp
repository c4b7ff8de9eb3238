/*
 * Edits the model's conversion settings through a photo editor, a video editor and a checkbox. The
 * editors each get a binding to their own member of the settings, while the checkbox writes back a
 * changed copy of the whole. redraw() therefore handles only the visibility of the rows and the
 * checkbox, not the editors' contents.
 */
#include "share/conversion_options_section.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>

#include "share/share_model.h"
#include "share/share_sheet_content.h"
#include "share/sheet_parts.h"
#include "ui/image_options_editor.h"
#include "ui/styled_label.h"
#include "ui/value_binding.h"
#include "ui/video_options_editor.h"

namespace kestrum {

namespace {

using namespace sheetParts;

constexpr int sectionSpacing = 8;
constexpr int rowSpacing = 8;
constexpr int rowTitleWidth = 52;

// "Photos" or "Videos" beside its editor, level with the editor's first line.
QWidget* optionsRow(const QString& title, QWidget* editor, QWidget* parent) {
    auto* row = new QWidget(parent);
    // Qualified because the local variable row hides the helper of the same name.
    auto* layout = sheetParts::row(rowSpacing);
    row->setLayout(layout);
    auto* label = text(TextStyle::body, TextColor::secondary, row, false, title);
    label->setFixedWidth(rowTitleWidth);
    // The label sits at the top of the row, so giving it the height of the editor's first combo
    // box and centring its text puts both on one line. An editor without a combo box leaves the
    // label at its natural height.
    if (const auto* first = editor->findChild<QComboBox*>()) label->setMinimumHeight(first->sizeHint().height());
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    layout->addWidget(label, 0, Qt::AlignTop);
    // The editor was made without a parent; from here the row owns it and deletes it.
    editor->setParent(row);
    layout->addWidget(editor, 1);
    return row;
}

}  // namespace

ConversionOptionsSection::ConversionOptionsSection(ShareModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
    // The lambdas refer to the model itself, not to this constructor's parameter, so they stay
    // valid for as long as the model lives.
    const ValueBinding<ConversionSettings> conversion(
        [&model] { return model.conversion(); }, [&model](const ConversionSettings& value) { model.setConversion(value); },
        [&model](std::function<void()> observer) { return model.subscribe(std::move(observer)); });

    auto* layout = column(this, sectionSpacing);
    layout->addWidget(text(TextStyle::headline, TextColor::primary, this, false, QStringLiteral("Convert")));
    photos_ = optionsRow(QStringLiteral("Photos"),
                         new ImageOptionsEditor(conversion.member(&ConversionSettings::image), false), this);
    layout->addWidget(photos_);
    videos_ = optionsRow(QStringLiteral("Videos"),
                         new VideoOptionsEditor(conversion.member(&ConversionSettings::video), false), this);
    layout->addWidget(videos_);

    location_ = new QCheckBox(QStringLiteral("Remove location data"), this);
    onSwitched(location_, [this] { return model_.conversion().removeLocation; }, [this](bool on) {
        // The model takes the settings as a whole, so the current ones are copied and one field
        // changed; the photo and video choices are kept.
        ConversionSettings changed = model_.conversion();
        changed.removeLocation = on;
        model_.setConversion(changed);
    });
    layout->addWidget(location_);

    binding_ = ModelBinding(model_, this, [this] { redraw(); });
    redraw();
}

void ConversionOptionsSection::redraw() {
    const ReadyParts parts = readyParts(model_);
    // Rows are hidden, not destroyed, so photosRow() and videosRow() stay valid whatever is
    // shared.
    photos_->setVisible(parts.photoOptions);
    videos_->setVisible(parts.videoOptions);
    location_->setChecked(model_.conversion().removeLocation);
}

}  // namespace kestrum
