/*
 * Builds the result view once in the constructor, a success symbol beside three lines of text with
 * the notes below, and leaves the changing texts to redraw. Redraw runs once directly and again
 * through the model binding, so the widgets are made once and only their contents change.
 */
#include "share/done_pane.h"

#include <QBoxLayout>

#include "share/notes_list.h"
#include "share/share_model.h"
#include "share/share_sheet_content.h"
#include "share/sheet_parts.h"
#include "ui/styled_label.h"
#include "ui/symbol_view.h"

namespace kestrum {

namespace {

using namespace sheetParts;

constexpr int paneSpacing = 12;
constexpr int rowSpacing = 12;
constexpr int spaceAbove = 12;
constexpr int textSpacing = 2;
constexpr int symbolSize = 34;

}  // namespace

DonePane::DonePane(ShareModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* layout = column(this, paneSpacing);
    layout->addSpacing(spaceAbove);
    auto* result = row(rowSpacing);
    result->addWidget(new SymbolView(Symbol::success, symbolSize,
                                     [](const QPalette& palette) { return ViewStyle::color(TextColor::success, palette); },
                                     this),
                      0, Qt::AlignVCenter);
    auto* texts = column(textSpacing);
    headline_ = text(TextStyle::headline, TextColor::primary, this, true);
    headline_->setAccessibleDescription(QStringLiteral("Result"));
    destination_ = text(TextStyle::body, TextColor::secondary, this, true);
    sizes_ = text(TextStyle::caption, TextColor::secondary, this, true);
    // The order of this list is the order on screen, since each label is appended to the column.
    for (QWidget* line : {headline_, destination_, sizes_}) texts->addWidget(line);
    result->addLayout(texts, 1);
    layout->addLayout(result);
    notes_ = new NotesList(model_, this);
    layout->addWidget(notes_);

    // Bound only after the labels exist, because redraw writes through all three pointers without
    // checking them.
    binding_ = ModelBinding(model_, this, [this] { redraw(); });
    redraw();
}

void DonePane::redraw() {
    headline_->setText(qt(doneHeadline(model_.uploadedCount(), model_.elapsed())));
    destination_->setText(qt("Saved to " + model_.destinationName() + " in Kestrum."));
    showText(sizes_, doneSizeLine(model_));
}

}  // namespace kestrum
