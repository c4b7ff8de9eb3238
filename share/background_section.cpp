/*
 * Shows a checkbox and a note that both follow from the model. The user's switching goes to the
 * model, and redraw() sets the box, whether it can be changed, and the note from one
 * BackgroundSwitch value, so the three agree.
 */
#include "share/background_section.h"

#include <QBoxLayout>
#include <QCheckBox>

#include "share/share_model.h"
#include "share/share_sheet_content.h"
#include "share/sheet_parts.h"
#include "ui/styled_label.h"

namespace kestrum {

namespace {

using namespace sheetParts;

constexpr int sectionSpacing = 3;

}  // namespace

BackgroundSection::BackgroundSection(ShareModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* layout = column(this, sectionSpacing);
    switch_ = new QCheckBox(QStringLiteral("Upload in the background"), this);
    // Only the user's own switching is stored, never the forced state it shows.
    onSwitched(switch_, [this] { return kestrum::backgroundSwitch(model_).on; },
               [this](bool on) { model_.setBackgroundUploads(on); });
    layout->addWidget(switch_);
    note_ = text(TextStyle::caption, TextColor::secondary, this, true);
    note_->setAccessibleDescription(QStringLiteral("Background note"));
    layout->addWidget(note_);

    binding_ = ModelBinding(model_, this, [this] { redraw(); });
    // Comes last because redraw() uses both widgets, which must exist by then.
    redraw();
}

void BackgroundSection::redraw() {
    // Qualified because the member backgroundSwitch(), which returns the checkbox, hides the free
    // function of that name.
    const BackgroundSwitch shown = kestrum::backgroundSwitch(model_);
    switch_->setChecked(shown.on);
    switch_->setEnabled(shown.enabled);
    note_->setText(qt(shown.note));
}

}  // namespace kestrum
