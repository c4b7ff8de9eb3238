/*
 * Lays out a symbol beside a column that holds a fixed headline, a message and the notes. Redraw
 * writes only the message, from the model's count and destination name; the notes list is given
 * the model itself. The first redraw ends the construction, later ones come through the binding.
 */
#include "share/handed_off_pane.h"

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

constexpr int rowSpacing = 12;
constexpr int spaceAbove = 12;
constexpr int textSpacing = 4;
constexpr int symbolSize = 30;

}  // namespace

HandedOffPane::HandedOffPane(ShareModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, spaceAbove, 0, 0);
    layout->setSpacing(rowSpacing);
    // Top alignment keeps the symbol beside the headline however tall the column of text and notes
    // grows.
    layout->addWidget(new SymbolView(Symbol::uploading, symbolSize,
                                     [](const QPalette& palette) { return palette.color(QPalette::Highlight); }, this),
                      0, Qt::AlignTop);
    auto* texts = column(textSpacing);
    texts->addWidget(
        text(TextStyle::headline, TextColor::primary, this, false, QStringLiteral("Uploading in the background")));
    message_ = text(TextStyle::body, TextColor::secondary, this, true);
    message_->setAccessibleDescription(QStringLiteral("Hand-off message"));
    texts->addWidget(message_);
    notes_ = new NotesList(model_, this);
    texts->addWidget(notes_);
    // The stretch of 1 gives the texts the width that the symbol leaves.
    layout->addLayout(texts, 1);

    binding_ = ModelBinding(model_, this, [this] { redraw(); });
    redraw();
}

void HandedOffPane::redraw() { message_->setText(qt(handedOffText(model_.handedOverCount(), model_.destinationName()))); }

}  // namespace kestrum
