/*
 * Builds the tab's widgets once and ties them all to one model. The two editors get bindings to
 * the image and video members of the same settings value, while the check box and Reset are
 * connected by hand. A change goes to the model, whose notification comes back through binding_ to
 * redraw().
 */
#include "app/conversion_tab.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QPushButton>

#include "ui/group_box.h"
#include "ui/image_options_editor.h"
#include "ui/styled_label.h"
#include "ui/value_binding.h"
#include "ui/video_options_editor.h"

namespace kestrum {

ConversionTab::ConversionTab(ConversionDefaultsModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    // Reads, writes and subscriptions all go to model_, which is held by reference and so must
    // outlive the tab.
    const ValueBinding<ConversionSettings> conversion(
        [this] { return model_.conversion(); }, [this](const ConversionSettings& value) { model_.setConversion(value); },
        [this](std::function<void()> observer) { return model_.subscribe(std::move(observer)); });

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(8, 8, 8, 8);
    stack->setSpacing(16);

    auto* intro = new StyledLabel(TextStyle::body, TextColor::secondary, this);
    intro->setWordWrap(true);
    intro->setText(QStringLiteral("Choose how photos and videos are saved in Kestrum. These are the defaults; you can "
                                  "also change them each time in the Send to Kestrum window."));
    stack->addWidget(intro);

    auto* photos = new GroupBox(QStringLiteral("Photos"), Symbol::photo, this);
    photos->content()->addWidget(new ImageOptionsEditor(conversion.member(&ConversionSettings::image), true, photos));
    stack->addWidget(photos);

    auto* videos = new GroupBox(QStringLiteral("Videos"), Symbol::video, this);
    videos->content()->addWidget(new VideoOptionsEditor(conversion.member(&ConversionSettings::video), true, videos));
    stack->addWidget(videos);

    removeLocation_ = new QCheckBox(QStringLiteral("Remove location data from photos and videos"), this);
    connect(removeLocation_, &QCheckBox::toggled, this, [this](bool on) {
        // The whole value is copied and one field changed, so the image and video options stay as
        // they are.
        ConversionSettings changed = model_.conversion();
        changed.removeLocation = on;
        model_.setConversion(changed);
    });
    stack->addWidget(removeLocation_);

    auto* footer = new QHBoxLayout;
    auto* note = new StyledLabel(TextStyle::caption, TextColor::secondary, this);
    note->setWordWrap(true);
    note->setText(QStringLiteral("Conversion happens on your computer before uploading; your original files are "
                                 "never changed."));
    footer->addWidget(note, 1);
    reset_ = new QPushButton(QStringLiteral("Reset"), this);
    connect(reset_, &QPushButton::clicked, this, [this] { model_.reset(); });
    footer->addWidget(reset_, 0, Qt::AlignVCenter);
    stack->addLayout(footer);
    stack->addStretch(1);

    // Made only after removeLocation_ and reset_ exist, because redraw() dereferences both.
    binding_ = ModelBinding(model_, this, [this] { redraw(); });
    redraw();
}

void ConversionTab::redraw() {
    // When this changes the box, toggled fires and calls setConversion() again. The model already
    // holds that value by then and returns at once, so the round ends there.
    removeLocation_->setChecked(model_.conversion().removeLocation);
    reset_->setEnabled(model_.canReset());
}

}  // namespace kestrum
