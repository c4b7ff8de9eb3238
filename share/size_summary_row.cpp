/*
 * Shows the size summary as one line of separate labels with a spinner between them. The
 * constructor makes every piece once; redraw then fetches a fresh SizeSummary from the model and
 * decides which pieces are visible, and shownText reads the result back from the labels.
 */
#include "share/size_summary_row.h"

#include <QBoxLayout>

#include "share/share_model.h"
#include "share/share_sheet_content.h"
#include "share/sheet_parts.h"
#include "ui/busy_indicator.h"
#include "ui/symbol_view.h"
#include "ui/styled_label.h"

namespace kestrum {

namespace {

using namespace sheetParts;

constexpr int rowSpacing = 6;
constexpr int symbolSize = 16;
constexpr int spinnerSize = 12;

}  // namespace

SizeSummaryRow::SizeSummaryRow(ShareModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* layout = row(rowSpacing);
    // row() makes a layout without an owner, so it has to be set on the widget here.
    setLayout(layout);
    layout->addWidget(new SymbolView(Symbol::drive, symbolSize,
                                     [](const QPalette& palette) { return ViewStyle::color(TextColor::secondary, palette); },
                                     this),
                      0, Qt::AlignVCenter);
    total_ = text(TextStyle::callout, TextColor::primary, this);
    total_->setAccessibleDescription(QStringLiteral("Size summary"));
    layout->addWidget(total_, 0, Qt::AlignVCenter);
    spinner_ = new BusyIndicator(spinnerSize, this);
    layout->addWidget(spinner_, 0, Qt::AlignVCenter);
    estimating_ = text(TextStyle::callout, TextColor::secondary, this, false, QStringLiteral("estimating\u2026"));
    layout->addWidget(estimating_, 0, Qt::AlignVCenter);
    // One label per colour: a label keeps the colour it was made with.
    growing_ = text(TextStyle::callout, TextColor::warning, this);
    shrinking_ = text(TextStyle::callout, TextColor::success, this);
    layout->addWidget(growing_, 0, Qt::AlignVCenter);
    layout->addWidget(shrinking_, 0, Qt::AlignVCenter);
    // Takes up the spare width, which keeps the pieces together at the left.
    layout->addStretch(1);

    binding_ = ModelBinding(model_, this, [this] { redraw(); });
    redraw();
}

// Joins the total with the labels that are on, for example "Total size: 4 MB → about 1.2 MB" and
// "(70% smaller)". The spinner has no text and adds nothing.
QString SizeSummaryRow::shownText() const {
    QStringList parts{total_->text()};
    for (const StyledLabel* label : {estimating_, growing_, shrinking_}) {
        // isVisibleTo ignores whether the row itself is on screen, so the text is also right while
        // the row or its window is hidden; isVisible would drop these labels then.
        if (label->isVisibleTo(this)) parts.append(label->text());
    }
    return parts.join(QLatin1Char(' '));
}

void SizeSummaryRow::redraw() {
    const SizeSummary summary = sizeSummary(model_);
    total_->setText(qt(summary.text));
    spinner_->setVisible(summary.estimating);
    estimating_->setVisible(summary.estimating);
    const QString change = summary.change ? qt(*summary.change) : QString();
    // Both labels get the same text, but changeGrows lets at most one of them show. Without a
    // change both are emptied and hidden.
    growing_->setText(change);
    shrinking_->setText(change);
    growing_->setVisible(summary.change && summary.changeGrows);
    shrinking_->setVisible(summary.change && !summary.changeGrows);
}

}  // namespace kestrum
