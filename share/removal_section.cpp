/*
 * Ties a check box to the model's remove-after-upload choice in both directions: switching it
 * writes to the model, and redraw() copies the model's value back and decides whether the warning
 * note shows.
 */
#include "share/removal_section.h"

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

RemovalSection::RemovalSection(ShareModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* layout = column(this, sectionSpacing);
    switch_ = new QCheckBox(QStringLiteral("Remove from this computer after uploading"), this);
    onSwitched(switch_, [this] { return model_.removeAfterUpload(); },
               [this](bool on) { model_.setRemoveAfterUpload(on); });
    layout->addWidget(switch_);
    note_ = text(TextStyle::caption, TextColor::warning, this, true, qt(removalNote));
    layout->addWidget(note_);

    binding_ = ModelBinding(model_, this, [this] { redraw(); });
    redraw();
}

void RemovalSection::redraw() {
    // The box follows the model, so a value changed elsewhere appears here too.
    switch_->setChecked(model_.removeAfterUpload());
    note_->setVisible(readyParts(model_).removalNote);
}

}  // namespace kestrum
