/*
 * Shows a running upload: a headline, a bar, two status lines side by side and the list of active
 * items. The constructor builds the widgets once, and redraw reads the current values from the
 * model into them. The pane keeps no progress of its own, so redraw can run at any time after
 * construction.
 */
#include "share/uploading_pane.h"

#include <QBoxLayout>
#include <QProgressBar>

#include "share/active_item_list.h"
#include "share/share_model.h"
#include "share/share_sheet_content.h"
#include "share/share_texts.h"
#include "share/sheet_parts.h"
#include "ui/styled_label.h"

namespace kestrum {

namespace {

using namespace sheetParts;

constexpr int paneSpacing = 10;
constexpr int statusSpacing = 8;

}  // namespace

UploadingPane::UploadingPane(ShareModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* layout = column(this, paneSpacing);
    headline_ = text(TextStyle::headline, TextColor::primary, this, true);
    layout->addWidget(headline_);
    progress_ = progressBar(this);
    progress_->setAccessibleName(QStringLiteral("Upload progress"));
    layout->addWidget(progress_);

    auto* status = row(statusSpacing);
    // The counts wrap when the sheet is too narrow for both lines.
    count_ = text(TextStyle::caption, TextColor::secondary, this, true);
    count_->setAccessibleDescription(QStringLiteral("Counts"));
    // The stretch of 1 gives the counts the spare width, while the transfer line, with 0 and no
    // wrapping, takes what its text needs.
    status->addWidget(count_, 1, Qt::AlignTop);
    transfer_ = text(TextStyle::caption, TextColor::secondary, this);
    transfer_->setAccessibleDescription(QStringLiteral("Transfer"));
    transfer_->setAlignment(Qt::AlignRight | Qt::AlignTop);
    transfer_->setEqualDigits(true);
    status->addWidget(transfer_, 0, Qt::AlignTop);
    layout->addLayout(status);

    // The list gets the model itself; this pane just shows or hides it.
    active_ = new ActiveItemList(model_, this);
    layout->addWidget(active_);
    layout->addWidget(text(TextStyle::caption, TextColor::secondary, this, true,
                           QStringLiteral("Keep this window open until the upload finishes.")));

    binding_ = ModelBinding(model_, this, [this] { redraw(); });
    // Needs all the widgets above, as redraw uses them unchecked.
    redraw();
}

void UploadingPane::redraw() {
    headline_->setText(qt("Uploading to " + model_.destinationName()));
    // showFraction limits the value to 0 to 1 and shows one that is not finite as 0, so no check
    // is needed here.
    showFraction(progress_, model_.overallProgress());
    count_->setText(qt(uploadCountLine(model_)));
    // The namespace is spelled out because the member transferLine() hides the free function of
    // that name inside this class.
    transfer_->setText(qt(kestrum::transferLine(model_.sentBytes(), model_.bytesPerSecond())));
    // Hidden when nothing is in flight, so that the column leaves no gap between the status row
    // and the closing hint.
    active_->setVisible(!model_.active().empty());
}

}  // namespace kestrum
