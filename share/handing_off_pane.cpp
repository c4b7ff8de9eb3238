/*
 * Shows the progress of the hand-off twice, as a bar and as a line of text, both refreshed from
 * the model in the same redraw. The headline and the closing explanation never change, so no
 * pointers to them are kept.
 */
#include "share/handing_off_pane.h"

#include <QBoxLayout>
#include <QProgressBar>

#include "share/share_model.h"
#include "share/share_sheet_content.h"
#include "share/sheet_parts.h"
#include "ui/styled_label.h"

namespace kestrum {

namespace {

using namespace sheetParts;

constexpr int paneSpacing = 10;

}  // namespace

HandingOffPane::HandingOffPane(ShareModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* layout = column(this, paneSpacing);
    layout->addWidget(text(TextStyle::headline, TextColor::primary, this, false, QStringLiteral("Getting the files ready")));
    progress_ = progressBar(this);
    progress_->setAccessibleName(QStringLiteral("Files ready"));
    layout->addWidget(progress_);
    count_ = text(TextStyle::caption, TextColor::secondary, this);
    count_->setAccessibleDescription(QStringLiteral("Files ready"));
    layout->addWidget(count_);
    layout->addWidget(text(
        TextStyle::caption, TextColor::secondary, this, true,
        QStringLiteral("Uploading continues in the background once this finishes, so you can keep working.")));

    // The binding comes last because its callback uses the bar and the count line, which must
    // exist by then; the direct call draws the first state.
    binding_ = ModelBinding(model_, this, [this] { redraw(); });
    redraw();
}

void HandingOffPane::redraw() {
    showFraction(progress_, handedOverFraction(model_));
    count_->setText(qt(handedOverLine(model_.handedOverCount(), model_.expectedCount())));
}

}  // namespace kestrum
