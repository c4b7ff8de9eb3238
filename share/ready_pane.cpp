/*
 * Stacks the five sections of the choosing stage and two message labels in one column. The
 * sections get the same model and look after their own content, while redraw() settles what
 * belongs to the pane: whether the conversion and removal sections show, the upload error, and the
 * line about unreadable items.
 */
#include "share/ready_pane.h"

#include <QBoxLayout>

#include "share/background_section.h"
#include "share/conversion_options_section.h"
#include "share/destination_section.h"
#include "share/removal_section.h"
#include "share/share_model.h"
#include "share/share_sheet_content.h"
#include "share/sheet_parts.h"
#include "share/size_summary_row.h"
#include "ui/styled_label.h"
#include "ui/tool_tips.h"

namespace kestrum {

namespace {

using namespace sheetParts;

constexpr int paneSpacing = 16;

}  // namespace

ReadyPane::ReadyPane(ShareModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* layout = column(this, paneSpacing);
    destination_ = new DestinationSection(model_, this);
    conversion_ = new ConversionOptionsSection(model_, this);
    sizeSummary_ = new SizeSummaryRow(model_, this);
    removal_ = new RemovalSection(model_, this);
    background_ = new BackgroundSection(model_, this);
    for (QWidget* section : std::initializer_list<QWidget*>{destination_, conversion_, sizeSummary_, removal_, background_}) {
        layout->addWidget(section);
    }
    uploadError_ = text(TextStyle::caption, TextColor::error, this, true);
    uploadError_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    uploadError_->setAccessibleDescription(QStringLiteral("Upload error"));
    layout->addWidget(uploadError_);
    unreadable_ = text(TextStyle::caption, TextColor::warning, this, true);
    unreadable_->setAccessibleDescription(QStringLiteral("Unreadable items"));
    layout->addWidget(unreadable_);

    // The binding comes after every child is made, because redraw() uses their pointers without a
    // null check.
    binding_ = ModelBinding(model_, this, [this] { redraw(); });
    redraw();
}

void ReadyPane::redraw() {
    const ReadyParts parts = readyParts(model_);
    conversion_->setVisible(parts.conversionOptions());
    removal_->setVisible(parts.removal);
    showText(uploadError_, model_.uploadError());

    const auto& errors = model_.prepareErrors();
    unreadable_->setVisible(!errors.empty());
    // With no errors the label is only hidden; its former text and tool tip stay until a new error
    // replaces them.
    if (errors.empty()) return;
    unreadable_->setText(qt(unreadableItemsLine(static_cast<std::int64_t>(errors.size()))));
    // The label itself is built from the count alone; the messages go into the tool tip, so three
    // errors give three lines there.
    QStringList lines;
    for (const auto& error : errors) lines.append(QString::fromStdString(error));
    setPlainToolTip(unreadable_, lines.join(QLatin1Char('\n')));
}

}  // namespace kestrum
