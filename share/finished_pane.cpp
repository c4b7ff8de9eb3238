/*
 * Shows an error line, a headline, one row per failure and the notes. The fixed parts are built
 * once in the constructor; redraw brings the list of failure rows to the length of the model's
 * list, reusing the rows that already exist.
 */
#include "share/finished_pane.h"

#include <QBoxLayout>

#include "share/notes_list.h"
#include "share/share_model.h"
#include "share/share_sheet_content.h"
#include "share/sheet_parts.h"
#include "ui/elided_label.h"
#include "ui/styled_label.h"

namespace kestrum {

namespace {

using namespace sheetParts;

constexpr int paneSpacing = 8;
constexpr int failureSpacing = 1;

}  // namespace

FinishedPane::FinishedPane(ShareModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* layout = column(this, paneSpacing);
    error_ = text(TextStyle::body, TextColor::error, this, true);
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    error_->setAccessibleDescription(QStringLiteral("Upload error"));
    layout->addWidget(error_);
    headline_ = text(TextStyle::headline, TextColor::primary, this);
    headline_->setAccessibleDescription(QStringLiteral("Result"));
    layout->addWidget(headline_);
    // Put in place while still empty, so that rows added later land between the headline and the
    // notes.
    failureList_ = column(paneSpacing);
    layout->addLayout(failureList_);
    notes_ = new NotesList(model_, this);
    layout->addWidget(notes_);

    binding_ = ModelBinding(model_, this, [this] { redraw(); });
    redraw();
}

void FinishedPane::redraw() {
    const auto& failures = model_.failures();
    showText(error_, finishedError(model_));
    headline_->setText(qt(finishedHeadline(model_.uploadedCount(), static_cast<std::int64_t>(failures.size()))));

    // Makes only the missing rows: with one row drawn and three failures, two are added.
    while (failures_.size() < failures.size()) {
        auto* widget = new QWidget(this);
        auto* layout = column(widget, failureSpacing);
        auto* name = new ElidedLabel(TextStyle::callout, TextColor::primary, Qt::ElideMiddle, widget);
        auto* message = text(TextStyle::caption, TextColor::error, widget, true);
        message->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(name);
        layout->addWidget(message);
        failureList_->addWidget(widget);
        failures_.push_back({widget, name, message});
    }
    // Deleting a row's widget also deletes its two labels, which are its children, and takes it
    // out of the layout. The entry goes with it, so that no dangling pointers stay.
    while (failures_.size() > failures.size()) {
        delete failures_.back().widget;
        failures_.pop_back();
    }
    // Both lists are equally long by now, so one index serves both. Every text is written again
    // because a kept row may now stand for another failure.
    for (std::size_t i = 0; i < failures.size(); ++i) {
        failures_[i].name->setText(QString::fromStdString(failures[i].item.name));
        failures_[i].message->setText(QString::fromStdString(failures[i].message));
    }
}

}  // namespace kestrum
